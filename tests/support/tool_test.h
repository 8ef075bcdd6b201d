#pragma once

#include <chrono>
#include <optional>

#include <gmock/gmock.h>

#include "host/framework/tool_call.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {

class TestDatabase;

using Values = std::vector<Variant>;
/// Rows of values, to make a dataset from or to compare one with.
using Grid = std::vector<Values>;
inline const Variant null;

/// What a call of a tool gave.
struct ToolResult {
    bool ok = false;
    HRESULT status = E_FAIL;
    std::vector<GPMessage> messages;
    ParameterList parameters;

    /// The number of the first error: 0 when it has none, -1 when there is no error.
    int ErrorId() const;
    String ErrorText() const;
    bool Warned(int id) const;
    const Parameter& operator[](StringView parameter) const;
    const String& Output(StringView parameter) const { return (*this)[parameter].value.Text(); }
    /// All messages, a line each.
    String Log() const;
};

/// Records the progress that it is shown, and asks to stop once it has seen `stopAt` steps of an activity.
struct ProgressLog final : ITrackCancel {
    int stopAt = -1;
    std::vector<std::pair<int64_t, int64_t>> shown;

    bool Continue() override { return stopAt < 0 || std::ssize(shown) < stopAt; }
    bool ShowsProgress() const override { return true; }
    void ShowProgress(StringView, int64_t done, int64_t total) override { shown.emplace_back(done, total); }
};

/// Asks to stop a while (300 ms) after it is first asked, as a user does who cancels a run that waits.
struct CancelSoon final : ITrackCancel {
    explicit CancelSoon(std::chrono::milliseconds after = std::chrono::milliseconds(300)) : after(after) {}

    std::chrono::milliseconds after;
    std::optional<std::chrono::steady_clock::time_point> first;

    bool Continue() override {
        first = first.value_or(std::chrono::steady_clock::now());
        return std::chrono::steady_clock::now() - *first < after;
    }
};

/// Runs tools through the tool interface, in a session and a folder of the test's own.
class ToolTest : public testing::Test {
protected:
    ~ToolTest() override;

    /// `fields` reads "name TEXT 20, population LONG". The first value of each feature is its shape as well-known
    /// text; the class takes its type, Z and M from the first shape that is not "NULL".
    static void MakeFeatures(StringView path, StringView fields, const Grid& features,
                             StringView reference = "EPSG:32633");
    static void MakeTable(StringView path, StringView fields, const Grid& rows);
    /// A layer or view of the session, to be changed at will.
    static Layer& MakeLayer(StringView name, StringView path, StringView definitionQuery = {});

    /// Validates and, if that passes, executes. Values come in the order of the parameters, or as "--name=value".
    ToolResult Try(StringView tool, const StringArray& values, ITrackCancel* tracker = nullptr);
    ToolResult Try(ToolCall call, const StringArray& values, ITrackCancel* tracker = nullptr);
    /// The same, but a call that fails also fails the test.
    ToolResult Run(StringView tool, const StringArray& values);
    /// Tries the call asked to stop at its first question, then its second, fourth, eighth and so on, calling `check`
    /// after each stopped run, until a run goes through.
    void StopAtEachStage(StringView tool, const StringArray& values, const std::function<void()>& check);

    /// Makes the database that `database` reaches an enterprise geodatabase, as the administrator "admin".
    void EnableGeodatabase(const TestDatabase& database);
    /// A connection file like "db.brv" that opens the user's version, as "<version>.brv".
    static String InVersion(const TestDatabase& database, StringView version);

    /// The values of a dataset or a layer in the columns "name, population". Besides fields there are "@oid", "@wkt",
    /// "@area" and "@length"; these and all other real numbers are rounded to six decimals.
    Grid ReadGrid(StringView path, StringView columns) const;
    Values ReadColumn(StringView path, StringView column) const;
    std::vector<Geometry> ReadShapes(StringView path) const;
    /// The names of the attribute fields, joined by ",".
    String FieldNames(StringView path) const;
    /// A table of a .gpkg as SQLite holds it, read by Python's sqlite3: its rows in the order of their ids, to the
    /// byte, its columns, its entry in the contents with its extent and, of a feature class, its shape column, its
    /// spatial index and the number of its triggers.
    static String StoredTable(StringView file, StringView table);

    Sandbox sandbox;
    Environment environment;
};

}  // namespace kessaline

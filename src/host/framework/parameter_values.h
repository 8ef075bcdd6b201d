#pragma once

#include "host/framework/environment.h"
#include "host/framework/kept_for_run.h"
#include "host/framework/parameter.h"
#include "host/framework/table_source.h"
#include "host/geometry/projection.h"

namespace kessaline {

/// A call's parameters by position, as both validation and execution see them.
class ParameterValues {
public:
    ParameterValues(ParameterList& parameters, const Environment& environment)
        : m_parameters(parameters), m_environment(environment) {}
    virtual ~ParameterValues() = default;

    const Environment& GetEnvironment() const { return m_environment; }
    const ParameterList& Parameters() const { return m_parameters; }

    /// Empty when the parameter has no value, or a text that cannot be read.
    const Value& operator[](int index) const { return m_parameters[index].value; }
    bool Has(int index) const { return !(*this)[index].IsEmpty(); }
    /// Whether the user gave the value, and whether it is unchanged since the last validation cycle.
    bool IsAltered(int index) const { return m_parameters[index].altered; }
    bool IsValidated(int index) const { return m_parameters[index].validated; }

    /// A keyword has the spelling of its domain, so it can be compared with ==.
    const String& Text(int index) const { return (*this)[index].Text(); }
    /// The texts of a multivalue's members.
    StringArray Texts(int index) const;
    std::optional<int> Long(int index) const { return (*this)[index].Get<int64_t>(); }
    std::optional<double> Double(int index) const { return (*this)[index].Number(); }
    bool Boolean(int index) const { return (*this)[index].Get<bool>().value_or(false); }
    /// A linear unit or a plain number, in the unit of `reference`.
    std::optional<double> Distance(int index, const SpatialReference& reference) const;
    /// An areal unit or a plain number, in the square of the unit of `reference`.
    std::optional<double> Area(int index, const SpatialReference& reference) const;
    template <class T>
    std::optional<T> Get(int index) const {
        return (*this)[index].Get<T>();
    }
    /// The meaning of the parameter's keyword; that of the table's first when it has none of them.
    template <class Meaning, size_t Count>
    Meaning Choice(int index, const Keyword<Meaning> (&keywords)[Count]) const {
        for (const Keyword<Meaning>& keyword : keywords) {
            if (EqualsNoCase(keyword.name, Text(index)))
                return keyword.meaning;
        }
        return keywords[0].meaning;
    }

    /// The description of the dataset or layer that the parameter names (of a list, the first), else null.
    const DataElement* Element(int index) const { return (*this)[index].Element(); }
    /// The null type when the parameter names nothing that has shapes.
    GeometryType ShapeType(int index) const;
    /// The path that a dataset value was resolved to; the text of any other value.
    const String& Path(int index) const;

    /// The rows of a table, a feature class, a layer or a view. Throws when the value names none of them.
    TableSource DecodeTableView(int index) const { return DecodeTableView((*this)[index]); }
    TableSource DecodeTableView(const Value& value) const;
    /// The same, for an input that must have shapes, narrowed to the environment's extent.
    FeatureSource DecodeFeatureLayer(int index) const { return DecodeFeatureLayer((*this)[index]); }
    FeatureSource DecodeFeatureLayer(const Value& value) const;
    /// One for each member of a multivalue, or for the first cell of each row of a value table.
    std::vector<FeatureSource> DecodeFeatureLayers(int index) const;
    /// The same for tables as well; those that have shapes are narrowed to the extent.
    std::vector<TableSource> DecodeTableViews(int index) const;
    /// Narrows a source that has shapes to the environment's extent.
    TableSource UpdateQueryFilterByAOI(const TableSource& source) const;
    /// The rectangle of the environment's extent in `target`, on its datum by `DatumShifts`; none where the extent is
    /// unset, empty or a rule. A rectangle without a system, or a target without one, is taken as it stands.
    std::optional<WKSEnvelope> ProcessingExtentIn(const SpatialReference& target) const;
    /// An extent in `target`, on its datum by `DatumShifts`.
    WKSEnvelope ExtentIn(const Extent& extent, const SpatialReference& target) const;
    /// The datum transformations that take shapes from one system into another: those of the setting
    /// geographicTransformations that lead there, else the one that Project chooses for the data of `tables`, or for
    /// data over `extent`, both in `from`. Empty where the two share their datum, or none leads there.
    virtual StringArray DatumShifts(const SpatialReference& from, const SpatialReference& to,
                                    std::span<const TablePtr> tables = {}, WKSEnvelope extent = {}) const;
    /// The same for the extent setting's `envelope` itself, which is taken into the data's system.
    virtual StringArray ExtentDatumShifts(const SpatialReference& from, const SpatialReference& to,
                                          WKSEnvelope envelope) const {
        return DatumShifts(from, to, {}, envelope);
    }
    /// Projects with them.
    Projector ProjectorBetween(const SpatialReference& from, const SpatialReference& to,
                               std::span<const TablePtr> tables = {}, WKSEnvelope extent = {}) const;

    /// Gives a parameter a value, without marking it as the user's. A derived output that names a dataset is read as
    /// an input would be, so set it once the dataset exists. A text of the user's that cannot be read stays.
    void Set(int index, StringView text);
    /// Gives a derived output a value that is not read from a text.
    void Put(int index, Value value);

    /// What `open` gives for an input, such as the service that its text names, opened once for the tool's validation
    /// and its run (see `KeptForRun`): known by the parameter and its text, so that every pass of validation and the
    /// run find it open, and a text changed in between is opened anew. Nothing, and no failure, where the text is
    /// blank. Where validation writes the input anew to name what it found, `rewritten` gives that text, and the run
    /// that reads it finds the same.
    template <class T>
    Opened<T> OpenForRun(int index, const std::function<T()>& open,
                         const std::function<String(const T&)>& rewritten = {}) const {
        const String& text = Text(index);
        if (Trim(text).empty())
            return {};
        Opened<T> opened = OpenKept<T>(InputKey(index, text), open);
        if (m_kept && opened && rewritten)
            m_kept->KnowAlsoAs<T>(InputKey(index, rewritten(*opened)), opened);
        return opened;
    }

protected:
    /// Reads the parameters' texts, those that others depend on first.
    void ReadAll();
    std::optional<Message> CheckValue(int index) const;
    /// Calls `visit` with each dataset or layer in a parameter's value.
    void ForEachDataset(int index, const std::function<void(const DatasetValue&)>& visit) const;
    /// The first input that writing `path` would destroy.
    std::optional<Message> CheckNotAnInput(StringView path) const;

    ParameterList& m_parameters;

private:
    friend class GPFunctionBase;

    void Read(int index);
    /// What `open` gives, opened once for the tool's validation and its run, known by what was asked of it.
    template <class T>
    Opened<T> OpenKept(StringView key, const std::function<T()>& open) const {
        return m_kept ? m_kept->Open<T>(key, open) : KeptForRun::OpenNow<T>(open);
    }
    String InputKey(int index, StringView text) const;
    /// Keeps the description of each table of a server that the value opened, from the pass that first read it to
    /// the end of the run, so that the passes that follow do not ask the server for it again.
    void KeepDescribedForRun(const Value& value) const;
    /// Keeps the .gpkg that an input names open from the tool's validation to the end of its run, so that each pass
    /// that reads the value finds it open rather than opening it again and reading its schema anew.
    void KeepOpenForRun(const String& text) const;
    std::vector<const DataElement*> DependencyElements(int index) const;

    const Environment& m_environment;
    /// The tool's, where a tool validates and runs.
    KeptForRun* m_kept = nullptr;
};

/// Why writing `path` would destroy `table`, or a table that it reads.
std::optional<Message> CheckNotOverwritten(const Table& table, StringView path);

}  // namespace kessaline

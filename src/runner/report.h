#pragma once

#include <set>

#include "host/framework/feedback.h"
#include "runner/command_line.h"
#include "runner/progress_bar.h"

namespace kessaline {

/// "ERROR 000258: line 3: out_table: ...", "WARNING ...", or just the text of an information. `scriptLine` is 0 outside
/// a script.
String MessageLine(const GPMessage& message, int scriptLine = 0);

/// What the user sees of one tool call: its messages and progress as they come, on standard error, and then its
/// result, on standard output.
class Report final : public ITrackCancel {
public:
    Report(const Options& options, int scriptLine);

    GPMessages& Messages() { return m_messages; }
    void Finish(StringView tool, bool ok, const std::vector<std::pair<String, String>>& outputs);

    bool Continue() override;
    bool ShowsProgress() const override { return m_showsProgress; }
    void ShowProgress(StringView activity, int64_t done, int64_t total) override;

private:
    void Show(const GPMessage& message);

    const Options& m_options;
    const int m_scriptLine;
    const bool m_showsProgress;
    ProgressBar m_progressBar;
    /// A message that validation gave and the run gives again is shown once.
    std::set<std::tuple<MessageType, int, String>> m_shown;
    GPMessages m_messages{[this](const GPMessage& message) { Show(message); }};
};

}  // namespace kessaline

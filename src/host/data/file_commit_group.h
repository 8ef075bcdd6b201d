#pragma once

#include <filesystem>
#include <optional>

#include "host/data/workspace.h"

namespace kessaline {

/// The commit group of a store whose change is kept in files until it is published, such as a folder's
/// (`FolderChange`) or a .gdb's revision (`GdbRevisionGroup`): it can wait prepared for a decision that is made
/// elsewhere (`PublishTogether`).
template <class Change>
class FileCommitGroup final : public CommitGroup {
public:
    template <class... Options>
    explicit FileCommitGroup(const std::filesystem::path& store, Options... options) : m_change(store, options...) {}
    Change& Changing() const { return m_change; }
    void Publish() override { m_change.Publish(); }
    bool WithinAnother() const override {
        if constexpr (requires { m_change.WithinAnother(); })
            return m_change.WithinAnother();
        return false;
    }
    std::optional<std::filesystem::path> Incoming(StringView name) const override { return m_change.Incoming(name); }
    bool CanPrepare() const override { return true; }
    bool Prepare(StringView record) override { return m_change.Prepare(record); }
    void CommitPrepared() override { m_change.CommitPrepared(); }
    void LeaveToDecider() override { m_change.LeaveToDecider(); }
    std::filesystem::path PreparedPath() const override { return m_change.PreparedPath(); }

private:
    mutable Change m_change;
};

}  // namespace kessaline

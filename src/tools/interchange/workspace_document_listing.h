#pragma once

#include "host/data/workspace_document.h"
#include "host/framework/execution.h"
#include "tools/interchange/messages.h"

namespace kessaline {

/// Posts what a workspace document holds: each dataset, and under a feature dataset its members.
inline void ListWorkspaceDocumentContents(Execution& run, const std::vector<WorkspaceDocumentItem>& items) {
    for (const WorkspaceDocumentItem& item : items) {
        const bool isMember = item.name.find('/') != String::npos;
        run.Inform(isMember
                       ? msg::DocumentMember(Format("{} ({})", item.name.substr(item.name.find('/') + 1), item.kind))
                       : msg::DocumentItem(Format("{} ({})", item.name, item.kind)));
    }
}

}  // namespace kessaline

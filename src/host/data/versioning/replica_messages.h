#pragma once

#include <functional>
#include <memory>

#include "platform/string.h"

/// The files that carry a replica's changes, acknowledgements and schema, as docs/formats.md describes them.
namespace kessaline {

struct MessageField {
    String name;
    /// Unset for null.
    std::optional<String> value;
};

enum class ChangeKind { Insert, Update, Delete };

struct MessageChange {
    ChangeKind kind = ChangeKind::Insert;
    String globalId;
    /// Updates hold only the fields that changed.
    std::vector<MessageField> fields;
};

struct MessageDataset {
    String name;
    std::vector<MessageChange> changes;
};

struct SchemaField {
    String name, type;
    int length = 0;
};

struct SchemaDataset {
    String name, shapeType;
    std::vector<SchemaField> fields;
};

struct ReplicaMessage {
    /// "DataChanges", "Acknowledgement", "Schema" or "SchemaChanges".
    String kind;
    String replica, guid;
    /// The side of the replica that wrote the message and the side that it is for, "parent" or "child"; empty where
    /// the message does not say.
    String sender, target;
    int64_t first = 0, last = 0;
    /// The sender stops sending, and the receiver starts.
    bool switchSender = false;
    std::vector<MessageDataset> datasets;
    std::vector<SchemaDataset> schema;
};

/// How a refusal names the row of a GlobalID in a dataset of a message, as "the row of object ID 7 (GlobalID {...})".
using MessageRowName = std::function<String(const String& dataset, const String& globalId)>;

/// Whether the message at `path` is written as XML, which cannot hold every text that a geodatabase can.
bool WrittenAsXml(StringView path);
/// Writes the message in one step: it appears whole or not at all. A message of XML that a value cannot be written
/// into is refused before any of it is written, its row named by `rowName`, or else by its GlobalID.
void WriteReplicaMessage(const ReplicaMessage& message, StringView path, const MessageRowName& rowName = {});
/// Throws for a file that is no message; reads no document type and expands no entity.
ReplicaMessage ReadReplicaMessage(StringView path);
/// The message, for a look before it is read for good: it is kept, for as long as its file stays as it is, for the
/// next `ReadReplicaMessage` of the same path, which takes it rather than reading the file again.
std::shared_ptr<const ReplicaMessage> LookAtReplicaMessage(StringView path);

}  // namespace kessaline

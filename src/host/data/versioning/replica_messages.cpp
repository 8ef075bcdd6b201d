#include "host/data/versioning/replica_messages.h"

#include <filesystem>
#include <sstream>

#include <pugixml.hpp>

#include "platform/error.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

constexpr const char* c_namespace = "urn:kessaline:replica:1";

const char* ChangeName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Insert: return "Insert";
        case ChangeKind::Update: return "Update";
        case ChangeKind::Delete: return "Delete";
    }
    return "";
}

[[noreturn]] void Refuse(StringView path, StringView why) {
    throw Error(Format("{} is no replica message that can be read: {}.", path, why), E_INVALIDARG);
}

int64_t Generation(const pugi::xml_node& node, const char* name, StringView path) {
    const std::optional<int64_t> value = ParseInteger(node.attribute(name).value());
    if (!value || *value < 0)
        Refuse(path, Format("its {} generation is not a number", name));
    return *value;
}

}  // namespace

void WriteReplicaMessage(const ReplicaMessage& message, StringView path) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("ReplicaMessage");
    root.append_attribute("xmlns") = c_namespace;
    root.append_attribute("kind") = message.kind.c_str();
    root.append_attribute("replica") = message.replica.c_str();
    root.append_attribute("guid") = message.guid.c_str();
    root.append_attribute("first") = static_cast<long long>(message.first);
    root.append_attribute("last") = static_cast<long long>(message.last);
    if (message.switchSender)
        root.append_attribute("switch") = "1";
    for (const MessageDataset& dataset : message.datasets) {
        pugi::xml_node node = root.append_child("Dataset");
        node.append_attribute("name") = dataset.name.c_str();
        for (const MessageChange& change : dataset.changes) {
            pugi::xml_node row = node.append_child(ChangeName(change.kind));
            row.append_attribute("globalId") = change.globalId.c_str();
            for (const MessageField& field : change.fields) {
                pugi::xml_node value = row.append_child("F");
                value.append_attribute("n") = field.name.c_str();
                if (field.value)
                    value.text() = field.value->c_str();
                else
                    value.append_attribute("nil") = "1";
            }
        }
    }
    for (const SchemaDataset& dataset : message.schema) {
        pugi::xml_node node = root.append_child("Dataset");
        node.append_attribute("name") = dataset.name.c_str();
        if (!dataset.shapeType.empty())
            node.append_attribute("shape") = dataset.shapeType.c_str();
        for (const SchemaField& field : dataset.fields) {
            pugi::xml_node each = node.append_child("Field");
            each.append_attribute("n") = field.name.c_str();
            each.append_attribute("type") = field.type.c_str();
            if (field.length > 0)
                each.append_attribute("length") = field.length;
        }
    }
    const std::filesystem::path target{String(path)};
    const std::filesystem::path written = target.parent_path() / ("." + target.filename().string() + ".writing");
    if (!document.save_file(written.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        throw Error(Format("Cannot write the replica message {}.", path), E_FAIL);
    }
    std::filesystem::rename(written, target);
}

ReplicaMessage ReadReplicaMessage(StringView path) {
    pugi::xml_document document;
    // Without parse_doctype, a document type is skipped, never read; only the five predefined entities exist.
    const pugi::xml_parse_result parsed = document.load_file(String(path).c_str(), pugi::parse_default);
    if (!parsed)
        Refuse(path, parsed.description());
    const pugi::xml_node root = document.document_element();
    if (String(root.name()) != "ReplicaMessage" || String(root.attribute("xmlns").value()) != c_namespace)
        Refuse(path, "it does not start with a ReplicaMessage of this system");
    ReplicaMessage message{.kind = root.attribute("kind").value(),
                           .replica = root.attribute("replica").value(),
                           .guid = root.attribute("guid").value(),
                           .first = Generation(root, "first", path),
                           .last = Generation(root, "last", path),
                           .switchSender = String(root.attribute("switch").value()) == "1"};
    if (message.kind != "DataChanges" && message.kind != "Acknowledgement" && message.kind != "Schema" &&
        message.kind != "SchemaChanges")
        Refuse(path, Format("it is of an unknown kind, \"{}\"", message.kind));
    if (!Guid::Parse(message.guid))
        Refuse(path, "it names its replica by no GlobalID");
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element)
            continue;
        if (String(node.name()) != "Dataset")
            Refuse(path, Format("it holds an element <{}> where a <Dataset> belongs", node.name()));
        if (message.kind == "DataChanges") {
            MessageDataset& dataset =
                message.datasets.emplace_back(MessageDataset{.name = node.attribute("name").value()});
            for (const pugi::xml_node& row : node.children()) {
                if (row.type() != pugi::node_element)
                    continue;
                const String name = row.name();
                MessageChange change{.globalId = row.attribute("globalId").value()};
                if (name == "Insert")
                    change.kind = ChangeKind::Insert;
                else if (name == "Update")
                    change.kind = ChangeKind::Update;
                else if (name == "Delete")
                    change.kind = ChangeKind::Delete;
                else
                    Refuse(path, Format("it holds an element <{}> where a change belongs", name));
                if (!Guid::Parse(change.globalId))
                    Refuse(path, Format("\"{}\" is no GlobalID", change.globalId));
                for (const pugi::xml_node& field : row.children("F")) {
                    MessageField& value =
                        change.fields.emplace_back(MessageField{.name = field.attribute("n").value()});
                    if (String(field.attribute("nil").value()) != "1")
                        value.value = String(field.text().get());
                }
                dataset.changes.push_back(std::move(change));
            }
        } else {
            SchemaDataset& dataset = message.schema.emplace_back(
                SchemaDataset{.name = node.attribute("name").value(), .shapeType = node.attribute("shape").value()});
            for (const pugi::xml_node& field : node.children("Field"))
                dataset.fields.push_back({.name = field.attribute("n").value(),
                                          .type = field.attribute("type").value(),
                                          .length = field.attribute("length").as_int()});
        }
    }
    return message;
}

}  // namespace kessaline

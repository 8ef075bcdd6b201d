#pragma once

#include <any>

#include "host/data/catalog.h"
#include "host/data/layer.h"

namespace kessaline {

/// The value of a parameter or a setting: its text, and what its data type made of that text.
class Value {
public:
    Value() = default;
    explicit Value(String text, std::any content = {}) : m_text(std::move(text)), m_content(std::move(content)) {}

    bool IsEmpty() const { return m_text.empty(); }
    const String& Text() const { return m_text; }
    /// The same content under another spelling.
    Value WithText(String text) && { return Value(std::move(text), std::move(m_content)); }

    /// What the text stands for, or null when that is not a `T`. `DataType` lists the `T` of each type.
    template <class T>
    const T* As() const {
        return std::any_cast<T>(&m_content);
    }
    template <class T>
    T* As() {
        return std::any_cast<T>(&m_content);
    }
    template <class T>
    std::optional<T> Get() const {
        return As<T>() ? std::optional<T>(*As<T>()) : std::nullopt;
    }

    /// A whole or a real number.
    std::optional<double> Number() const;
    /// The members of a multivalue, the rows of a value table, or the cells of such a row, of which there is always
    /// one for each column. Any other value is its own only member, and an empty one has none.
    std::span<const Value> Members() const;
    const Value& operator[](size_t member) const { return Members()[member]; }
    /// The description of the dataset or layer that the value names, else null. Of a list, that of its first member.
    const DataElement* Element() const;

private:
    String m_text;
    std::any m_content;
};

using ValueList = std::vector<Value>;

/// What a value names that is a dataset or a layer.
struct DatasetValue {
    /// Resolved against the current workspace, with the extension that an output will have; of a layer, its name.
    String path;
    /// Of an input, unset when it does not exist; of a layer, with the fields as the layer shows them. Of an output,
    /// what the tool has described.
    std::optional<DataElement> element;
    LayerPtr layer;
    /// Set when an input has rows.
    TablePtr table;
    /// Whether it is an output that names a layer rather than a path.
    bool isLayerName = false;
    /// Of an output, the path before it was given an extension.
    String requestedPath;
    /// Of an output that the current workspace holds, the user's text of it, which `requestedPath` resolves.
    String requestedText;
    /// Why something that is there could not be opened, and the number of that message.
    String failure;
    int failureId = 0;

    /// How messages name it, as the user gave it: of an output in the current workspace the user's text with the
    /// extension that the path took, else `text`.
    String AsGiven(StringView text) const;
};

/// A rectangle with the system that it is given in, if that is known.
struct Extent {
    /// Instead of a rectangle an extent can name a rule, which leaves the envelope empty.
    enum class Rule { Specified, UnionOfInputs, IntersectionOfInputs };

    WKSEnvelope envelope;
    SpatialReference reference;
    Rule rule = Rule::Specified;

    /// With those of the named datum transformations that lead there.
    WKSEnvelope In(const SpatialReference& target, std::span<const String> transformations = {}) const;
};

}  // namespace kessaline

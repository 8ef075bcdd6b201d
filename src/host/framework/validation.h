#pragma once

#include "host/data/layer.h"
#include "host/framework/output_schema.h"
#include "host/framework/parameter_values.h"

namespace kessaline {

/// The description of an output, while validation completes it. It ignores everything when there is no such output.
class OutputDescription {
public:
    explicit OutputDescription(DataElement* element) : m_element(element) {}

    /// Adds the field unless there is one of its name.
    OutputDescription& EnsureField(const Field& field);
    OutputDescription& RemoveField(StringView name);
    OutputDescription& SetFields(Fields fields);
    OutputDescription& SetShapeType(GeometryType type);
    OutputDescription& SetSpatialReference(const SpatialReference& reference);
    /// Of a workspace.
    OutputDescription& SetDomains(std::vector<AttributeDomain> domains);
    /// Of a versioned table: adds the fields to its conflict filters, or removes them, names compared without regard
    /// to case.
    OutputDescription& ChangeConflictFilters(const StringArray& fields, bool add);

private:
    DataElement* m_element;
};

/// One pass of a tool over its values. Each parameter has room for one finding. A pass may come with any values,
/// missing and wrong ones too, and may be repeated; it changes nothing but the parameters.
class Validation : public ParameterValues {
public:
    Validation(ParameterList& parameters, const Environment& environment, bool updateValues)
        : ParameterValues(parameters, environment), m_updateValues(updateValues) {}

    /// Whether the tool should fill in defaults and describe its outputs.
    bool UpdateValues() const { return m_updateValues; }

    /// The standard checks: required, type, domain, input exists, field exists, output may be written and is no
    /// input. Returns whether no parameter has an error. They run after a `Validate` that has not asked for them.
    bool InternalValidate();
    bool HasRunInternalValidate() const { return m_internalValidateRan; }

    bool HasError() const;
    bool HasError(int index) const;
    /// The number of the parameter's finding; 0 when it has none.
    int MessageId(int index) const;

    /// Whether the parameter's value names data that exists but is of a kind that its type does not take, which the
    /// standard checks refuse with a message of their own. A tool whose own message for that case must be the one
    /// shown sets it with `RefuseOtherKind`.
    bool NamesOtherKind(int index) const;
    /// Makes `message` the parameter's finding where its value names data of another kind, in place of the standard
    /// checks' one, whether they have run or not. Returns whether it did.
    bool RefuseOtherKind(int index, const Message& message);

    /// Replaces the parameter's finding.
    void SetBadParameter(int index, const Message& message);
    /// Replaces the parameter's finding, unless that is an error.
    void SetWarningParameter(int index, const Message& message);
    /// Refuses the parameter's table or relationship class where another program damaged its stored definition, with
    /// what is damaged and how to mend it, in place of what the tool would find missing in the part read without it.
    /// Every tool that changes a definition, or looks in it for what it is to change, asks it before its own checks.
    /// Returns whether the definition is whole.
    bool RequireWholeDefinition(int index);
    /// Runs a check that throws, which `Execute` can then share, and makes its failure the parameter's finding.
    bool Check(int index, const std::function<void()>& check);
    void ClearMessage(int index) { m_parameters[index].message.reset(); }

    /// A disabled parameter does not apply to the other values, and so is never required.
    void EnableParameter(int index, bool enabled) { m_parameters[index].enabled = enabled; }
    /// To take effect in this pass it must come before `InternalValidate`.
    void SetDomain(int index, Domain domain);
    /// Gives a value to a parameter that the user has not given one.
    void SetDefault(int index, StringView text);

    /// Proposes an unused output in the current workspace, or beside the input: "roads_Buffer". The suffix is the
    /// tool's name unless one is given; a file takes its `extension`, such as ".xml", and lies in a folder, that of
    /// the container that the input lies in where it lies in one, unless it is a raster.
    void GenerateDefaultOutputPath(int output, int input, StringView suffix = {}, StringView extension = {});
    /// Proposes the name of the new layer that `output` makes of what `input` names, once the input has been given
    /// or changed and where the user named none: `stem` (the base name of the input's text where there is none) and
    /// `suffix`, made free among the session's layers as `naming` says.
    void ProposeLayerName(int output, int input, const std::optional<String>& stem = std::nullopt,
                          StringView suffix = "_Layer", LayerStore::Naming naming = LayerStore::Naming::Chained);
    /// An output at `path` that `exists` is refused on the parameter, unless outputs may be replaced: then it warns.
    void CheckReplaceable(int index, const String& path, bool exists);
    /// For a file or folder that a tool makes at a path of its own choosing, from the value of parameter `from`:
    /// refuses it there when it exists and may not be replaced (a warning when it may), and makes it the derived
    /// `output`'s value. `path` throws what the parameter's values are wrong in.
    void ProposeNewPath(int from, int output, const std::function<String()>& path);
    /// Describes an output as `spec` would make it, from the inputs in these parameters.
    OutputDescription PopulateOutputDataElement(int output, std::initializer_list<int> inputs, OutputSpec spec = {});
    OutputDescription PopulateOutputDataElement(int output, int input, OutputSpec spec = {}) {
        return PopulateOutputDataElement(output, {input}, std::move(spec));
    }
    /// The description that an output has so far; a derived output starts with that of its input.
    OutputDescription Describe(int output);

private:
    friend class GPFunctionBase;

    std::optional<Message> StandardFinding(int index) const;
    void SetMessage(int index, MessageType type, const Message& message);

    bool m_updateValues;
    bool m_internalValidateRan = false;
    String m_toolName;
};

}  // namespace kessaline

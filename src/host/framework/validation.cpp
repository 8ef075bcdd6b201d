/*
 * Checks the parameters of a tool call, records what is found on them as errors or warnings, and
 * fills in proposed outputs and their descriptions. InternalValidate makes the standard checks,
 * after which a tool can add its own findings or sharpen the standard ones. Findings pass through
 * SetMessage, and a parameter holds one message at a time, so the order of calls decides which is
 * seen. Proposals are made only while values may be updated, and most give way to what the user
 * has set. An OutputDescription edits the element inside the output parameter, and does nothing
 * where there is no element.
 */
#include "host/framework/validation.h"

#include <algorithm>

#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/files/file_stage.h"
#include "host/data/layer.h"
#include "host/framework/messages.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// A unit cannot be converted for data whose own unit is not known, and an angle is seldom meant for projected data.
std::optional<Message> IgnoredUnit(const ParameterValues& values, int index) {
    // The first dependency is taken as the data that the distance or area is measured on. An
    // output coordinate system in the environment ends the check, as does a value without a unit.
    const Parameter& parameter = values.Parameters()[index];
    const auto distance = values.Get<LinearDistance>(index);
    const auto area = values.Get<ArealMeasure>(index);
    const bool hasUnit =
        (distance && distance->unit != LinearUnit::Unknown) || (area && area->unit != ArealUnit::Unknown);
    if (!hasUnit || parameter.dependencies.empty() || values.GetEnvironment().OutputCoordinateSystem())
        return std::nullopt;
    const DataElement* data = values.Element(parameter.dependencies.front());
    if (!data || !data->schema.HasShapes())
        return std::nullopt;
    const SpatialReference& reference = data->schema.geometry.spatialReference;
    // An angle for projected data is most often a slip for a length: 50 degrees are some 5,500 km.
    if (distance && distance->unit == LinearUnit::DecimalDegrees && reference.IsProjected())
        return msg::AngleOnProjectedData(values.Text(index), data->path, NumberText(reference.ToUnits(*distance)));
    // A known coordinate system lets the unit be converted, so there is nothing to warn of.
    // Otherwise "50 Meters" is taken as a bare 50.
    if (!reference.IsUnknown())
        return std::nullopt;
    return Message{0, Format("{} has no coordinate system, so \"{}\" is taken as {} in the unit of its coordinates.",
                             data->path, values.Text(index), distance ? distance->value : area->value)};
}

}  // namespace

// A field of that name that is there already stays as it is, even if its type differs. Like the
// other edits, this returns the description itself so that calls can be chained, and skips the
// work when there is no element.
OutputDescription& OutputDescription::EnsureField(const Field& field) {
    if (m_element && !m_element->schema.fields.Contains(field.name))
        m_element->schema.fields.push_back(field);
    return *this;
}

OutputDescription& OutputDescription::RemoveField(StringView name) {
    if (m_element)
        m_element->schema.fields.EraseIf([&](const Field& field) { return EqualsNoCase(field.name, name); });
    return *this;
}

// Replaces the whole list, passing it through the checker for the output's format first, which
// EnsureField does not do.
OutputDescription& OutputDescription::SetFields(Fields fields) {
    if (m_element)
        m_element->schema.fields = FieldChecker(m_element->format).Validate(std::move(fields));
    return *this;
}

OutputDescription& OutputDescription::SetShapeType(GeometryType type) {
    if (m_element)
        m_element->schema.geometry.type = type;
    return *this;
}

OutputDescription& OutputDescription::SetSpatialReference(const SpatialReference& reference) {
    if (m_element)
        m_element->schema.geometry.spatialReference = reference;
    return *this;
}

OutputDescription& OutputDescription::SetDomains(std::vector<AttributeDomain> domains) {
    if (m_element)
        m_element->domains = std::move(domains);
    return *this;
}

// Applies to versioned data alone. Names are compared without case: with filters [Name], adding
// "name" and "Owner" gives [Name, Owner], and removing "NAME" then leaves [Owner].
OutputDescription& OutputDescription::ChangeConflictFilters(const StringArray& fields, bool add) {
    if (!m_element || !m_element->versioned)
        return *this;
    StringArray& filters = m_element->conflictFilters;
    for (const String& field : fields) {
        if (!add)
            std::erase_if(filters, [&](const String& filter) { return EqualsNoCase(filter, field); });
        else if (!FindNoCase(filters, field))
            filters.push_back(field);
    }
    return *this;
}

bool Validation::InternalValidate() {
    // Tells GenerateDefaultOutputPath that the standard checks are done, so an output it proposes
    // from now on must be checked there.
    m_internalValidateRan = true;
    ReadAll();
    for (int index = 0; index < std::ssize(m_parameters); ++index) {
        // An error that stands already is kept rather than overwritten by a standard one. Derived
        // parameters are not the user's to give.
        if (HasError(index) || m_parameters[index].type == ParameterType::Derived)
            continue;
        // At most one finding is set for each parameter, the gravest first: an error, then an
        // ignored unit, then a value that its domain does not list.
        if (const auto finding = StandardFinding(index))
            SetBadParameter(index, *finding);
        else if (const auto warning = IgnoredUnit(*this, index))
            SetWarningParameter(index, *warning);
        else if (const auto unlisted = Has(index) ? m_parameters[index].domain.Unlisted(Text(index)) : std::nullopt)
            SetWarningParameter(index, *unlisted);
    }
    return !HasError();
}

std::optional<Message> Validation::StandardFinding(int index) const {
    const Parameter& parameter = m_parameters[index];
    // A text that could not be read also leaves no value, but it is not missing: it goes on to
    // CheckValue instead of being reported as required.
    if (!Has(index) && !parameter.readFailure && parameter.type == ParameterType::Required && parameter.enabled)
        return msg::ValueRequired(parameter.label.text);

    // This comes before "it exists", whose advice to allow overwriting would not help.
    std::optional<Message> clash;
    // Keeps the first clash among the datasets of the value. Layer names are passed over, as they
    // are no paths to compare with those of the inputs.
    ForEachDataset(index, [&](const DatasetValue& dataset) {
        if (!clash && parameter.direction == Direction::Output && !dataset.isLayerName)
            clash = CheckNotAnInput(dataset.path);
    });
    return clash ? clash : CheckValue(index);
}

bool Validation::HasError() const {
    return std::ranges::any_of(m_parameters, [](const Parameter& parameter) {
        return parameter.message && parameter.message->type == MessageType::Error;
    });
}

bool Validation::HasError(int index) const {
    return m_parameters[index].message && m_parameters[index].message->type == MessageType::Error;
}

// Zero does not prove that there is no message, since some findings, such as that of an ignored
// unit, carry the id 0 themselves.
int Validation::MessageId(int index) const {
    return m_parameters[index].message ? m_parameters[index].message->id : 0;
}

// Runs the value check afresh instead of reading the message on the parameter, so the answer holds
// whichever finding has been set there.
bool Validation::NamesOtherKind(int index) const {
    const DatasetValue* dataset = (*this)[index].As<DatasetValue>();
    if (!dataset || !dataset->element || m_parameters[index].direction != Direction::Input)
        return false;
    const std::optional<Message> finding = CheckValue(index);
    return finding && finding->id == msg::WrongValueType.id;
}

// Goes through the members of a multiple value and stops at the first damaged one, so one refusal
// is reported at a time.
bool Validation::RequireWholeDefinition(int index) {
    for (const Value& member : (*this)[index].Members()) {
        const DataElement* element = member.Element();
        if (element && !element->damagedDefinition.empty()) {
            // Named as the user gave it, where the store that read it named it by its own path.
            const String& refusal = element->damagedDefinition;
            // For the text "roads" and the path "/d/a.gdb/roads", a refusal "/d/a.gdb/roads is
            // damaged" becomes "roads is damaged". One that does not begin with the path is told
            // unchanged.
            SetBadParameter(index, {0, refusal.starts_with(element->path) && !member.Text().empty()
                                           ? member.Text() + refusal.substr(element->path.size())
                                           : refusal});
            return false;
        }
    }
    return true;
}

// Puts the tool's own wording in place of the standard message about a wrong kind of value, and
// leaves any other finding alone. Returns whether it did so.
bool Validation::RefuseOtherKind(int index, const Message& message) {
    if (!NamesOtherKind(index))
        return false;
    SetBadParameter(index, message);
    return true;
}

// Replaces whatever message the parameter has, an earlier error included.
void Validation::SetBadParameter(int index, const Message& message) {
    SetMessage(index, MessageType::Error, message);
}

// Never hides an error, but takes the place of an earlier warning.
void Validation::SetWarningParameter(int index, const Message& message) {
    if (!HasError(index))
        SetMessage(index, MessageType::Warning, message);
}

// Lets a check report by throwing: the error becomes the parameter's message and false is
// returned. A cancellation passes through, as it must end the validation and not be taken for a
// bad value.
bool Validation::Check(int index, const std::function<void()>& check) {
    try {
        check();
        return true;
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        SetBadParameter(index, error.GetMessage());
        return false;
    }
}

// Nothing is said of a path that does not exist. For one that does, a clash with an input comes
// first, because permission to overwrite must not let a tool replace what it reads.
void Validation::CheckReplaceable(int index, const String& path, bool exists) {
    // An output that a location and a name make is no input either, as one that is given whole is not.
    if (const std::optional<Message> clash = exists ? CheckNotAnInput(path) : std::nullopt)
        SetBadParameter(index, *clash);
    else if (exists && GetEnvironment().overwriteOutputs)
        SetWarningParameter(index, {msg::OutputExists.id, Format("The output {} exists and will be replaced.", path)});
    else if (exists)
        SetBadParameter(index, msg::OutputExists(path));
}

// Findings go to `from`, the parameter that the path is made of, including an error thrown while
// making it. The path is still put into the output when CheckReplaceable has refused it.
void Validation::ProposeNewPath(int from, int output, const std::function<String()>& path) {
    Check(from, [&] {
        const String proposed = path();
        CheckReplaceable(from, proposed, std::filesystem::exists(proposed));
        if (UpdateValues())
            Put(output, Value(proposed));
    });
}

void Validation::SetMessage(int index, MessageType type, const Message& message) {
    // What a tool finds wrong with the value of a text that could not be read, such as that it is not above 0, would
    // be found of no value at all: the text is refused for its form instead. A message that names the text is the
    // tool's own account of that form, and stands.
    const Parameter& parameter = m_parameters[index];
    const bool ofNoValue =
        parameter.readFailure && type == MessageType::Error && message.text.find(Trim(parameter.text)) == String::npos;
    // Both id and text come from the chosen message. For the text "abc", an error "The value must
    // be above 0" gives way to the read failure, while one that quotes "abc" is kept.
    const Message& told = ofNoValue ? *parameter.readFailure : message;
    m_parameters[index].message =
        GPMessage{type, told.id, WithPathsAsGiven(WithPublishedPaths(told.text)), m_parameters[index].name};
}

void Validation::SetDomain(int index, Domain domain) {
    m_parameters[index].domain = std::move(domain);
    // Sets the same text once more, after the domain is in place, so that the value is set under
    // the new domain.
    Set(index, m_parameters[index].text);
}

void Validation::SetDefault(int index, StringView text) {
    if (m_updateValues && !IsAltered(index))
        Set(index, text);
}

void Validation::ProposeLayerName(int output, int input, const std::optional<String>& stem, StringView suffix,
                                  LayerStore::Naming naming) {
    const String& text = Text(input);
    // A name is proposed once the user has given the input, and never over an output name that the
    // user has given.
    if (!m_updateValues || !IsAltered(input) || IsAltered(output) || Trim(text).empty())
        return;
    const LayerStore& layers = LayerStore::Session();
    // Without a stem the name is derived from the input's text.
    Set(output, stem ? layers.NewLayerName(*stem, suffix, naming) : layers.ProposedName(text, suffix, naming));
}

void Validation::GenerateDefaultOutputPath(int output, int input, StringView suffix, StringView extension) {
    constexpr size_t longestStem = 28;
    const DataElement* source = Element(input);
    if (!m_updateValues || IsAltered(output) || !source)
        return;

    // The workspace of the environment comes first. Without one, the output goes beside the input,
    // or, for a format that cannot hold outputs, beside the input's workspace.
    String location = GetEnvironment().Get(GPEnvConstants::c_workspace).Text();
    if (location.empty()) {
        const GPCatalogPath path(source->path);
        const bool canHoldOutputs = source->format != DataFormat::Other;
        location = canHoldOutputs ? path.GetPath() : GPCatalogPath(path.WorkspacePath()).GetPath();
    }
    // An output with an extension is a file, which lies in a folder: never in the drawing, .gpkg or .gdb that holds
    // the input. A raster may lie in one.
    const String& type = m_parameters[output].dataType.Name();
    if (!extension.empty() && type != DataType::RasterDataset.Name() &&
        type != DataType::RasterDatasetOrCatalog.Name()) {
        // Steps out of one container at a time, as the folder reached may itself lie in another:
        // from "/d/a.gdb" the location becomes "/d".
        for (String container = GPCatalogPath(location).WorkspacePath(); ContainerFactory(container);
             container = GPCatalogPath(location).WorkspacePath())
            location = GPCatalogPath(container).GetPath();
    }
    // Naming rules depend on the format of the place, so the location must be final before the
    // checker is made.
    const FieldChecker checker(GPCatalogPath(location).Format());
    // Only the tables of a database have an owner before a dot; elsewhere a dot belongs to the name.
    String base = GPCatalogPath(source->path).GetBaseName();
    if (source->format == DataFormat::Database)
        base = UnqualifiedName(base);
    const String name = checker.ValidTableName(Format("{}_{}", base, suffix.empty() ? m_toolName : suffix));
    // Sets a path at least once, then again while the dataset exists: "roads_Buffer",
    // "roads_Buffer1", "roads_Buffer2". The number follows the cut to 28 characters, so a long
    // name still differs at each attempt.
    for (int attempt = 0; attempt == 0 || DatasetExists(Path(output)); ++attempt) {
        Set(output, Format("{}/{}{}{}", location, Left(name, longestStem), attempt > 0 ? std::to_string(attempt) : "",
                           extension));
        // A path that yields no value cannot be tested for existence, so the search ends with the
        // output as it stands.
        if (!Has(output))
            return;
    }
    // A message from the standard checks was about the output's former value. It is cleared and
    // the new path checked in its place.
    if (m_internalValidateRan) {
        ClearMessage(output);
        if (const auto finding = StandardFinding(output))
            SetBadParameter(output, *finding);
    }
}

// Plans the output's schema from `spec`, the tables of the inputs in the order given, and the
// environment. With no element to fill, or while values are not updated, the description returned
// is empty and the edits chained to it do nothing.
OutputDescription Validation::PopulateOutputDataElement(int output, std::initializer_list<int> inputs,
                                                        OutputSpec spec) {
    auto* dataset = m_parameters[output].value.As<DatasetValue>();
    if (!m_updateValues || !dataset || !dataset->element)
        return OutputDescription(nullptr);
    for (int input : inputs) {
        ForEachDataset(input, [&](const DatasetValue& source) {
            if (source.table)
                spec.like.emplace_back(source);
        });
    }
    DataElement& element = *dataset->element;
    OutputLayout layout = PlanOutput(spec, element.path, element.Is(DatasetKind::FeatureClass), GetEnvironment());
    element.schema.geometry = layout.schema.geometry;
    // The planned fields go through SetFields, so they are fitted to the output's format, while
    // the geometry is taken over directly.
    return OutputDescription(&element).SetFields(std::move(layout.schema.fields));
}

// Gives access to the element as it stands, without planning a schema, for a tool that changes
// just a part of it.
OutputDescription Validation::Describe(int output) {
    auto* dataset = m_parameters[output].value.As<DatasetValue>();
    return OutputDescription(m_updateValues && dataset && dataset->element ? &*dataset->element : nullptr);
}

}  // namespace kessaline

/*
 * Reads the texts of a call's parameters into typed values and turns those values into what a tool
 * works on: sources of rows, extents and projectors. A read goes through `Read`, which leaves
 * either a value or a `readFailure` behind; `CheckValue` hands that failure on before it looks at
 * the value. Parameters refer to each other by index, so `ReadAll` takes those without
 * dependencies first, and `DependencyElements` passes what they name to the others. Inputs opened
 * on the way are kept under text keys in `m_kept`, where there is one, so that later passes find
 * them again.
 */
#include "host/framework/parameter_values.h"

#include "host/data/catalog.h"
#include "host/data/description_keeping.h"
#include "host/data/projection_report.h"
#include "host/framework/dataset_types.h"
#include "host/framework/default_transformation.h"
#include "host/framework/messages.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

// Goes down through nested lists in order, so a dataset in a cell of a value table is found as
// well as one that stands alone. A value that is neither a dataset nor a list is passed over in
// silence.
void VisitDatasets(const Value& value, const std::function<void(const DatasetValue&)>& visit) {
    if (const auto* dataset = value.As<DatasetValue>()) {
        visit(*dataset);
    } else if (const auto* list = value.As<ValueList>()) {
        for (const Value& member : *list)
            VisitDatasets(member, visit);
    }
}

/// A derived output names what exists by the time that anybody looks at it.
Direction DirectionOfText(const Parameter& parameter) {
    // Only the reading of a text uses this. `CheckValue` passes the parameter's own direction, so
    // a derived output is still checked as what it is.
    return parameter.type == ParameterType::Derived ? Direction::Input : parameter.direction;
}

}  // namespace

StringArray ParameterValues::Texts(int index) const {
    StringArray texts;
    for (const Value& member : (*this)[index].Members())
        texts.push_back(member.Text());
    return texts;
}

std::optional<double> ParameterValues::Distance(int index, const SpatialReference& reference) const {
    const auto distance = Get<LinearDistance>(index);
    // A plain number is taken to be in the unit of `reference` already: 5 stays 5 whatever that
    // unit is, while a value with its own unit is converted.
    return distance ? reference.ToUnits(*distance) : Double(index);
}

std::optional<double> ParameterValues::Area(int index, const SpatialReference& reference) const {
    const auto area = Get<ArealMeasure>(index);
    return area ? reference.ToUnits(*area) : Double(index);
}

GeometryType ParameterValues::ShapeType(int index) const {
    const DataElement* element = Element(index);
    return element ? element->schema.geometry.type : GeometryType::Null;
}

const String& ParameterValues::Path(int index) const {
    const auto* dataset = (*this)[index].As<DatasetValue>();
    return dataset ? dataset->path : Text(index);
}

TableSource ParameterValues::DecodeTableView(const Value& value) const {
    // A parameter of another type, such as an extent that a feature class may give, names the dataset by its text.
    const auto* dataset = value.As<DatasetValue>();
    // `FindDataset` looks the text up relative to the environment. A dataset value has been
    // resolved before and is used as it stands.
    TableSource source(dataset ? *dataset : FindDataset(value.Text(), m_environment));
    // The setting travels in the source's filter, so whoever projects these rows later has it at
    // hand.
    source.filter.transformations = m_environment.GeographicTransformations();
    return source;
}

FeatureSource ParameterValues::DecodeFeatureLayer(const Value& value) const {
    const TableSource source = DecodeTableView(value);
    // This has to be asked here: `UpdateQueryFilterByAOI` returns a source without shapes
    // unchanged, so a plain table would otherwise pass as a feature source.
    if (!source.table->Schema().HasShapes())
        throw Error(msg::CannotOpen(source.text).With("It is a table without shapes."));
    return UpdateQueryFilterByAOI(source);
}

std::vector<FeatureSource> ParameterValues::DecodeFeatureLayers(int index) const {
    std::vector<FeatureSource> sources;
    for (const Value& member : (*this)[index].Members())
        sources.push_back(DecodeFeatureLayer(member[0]));
    return sources;
}

std::vector<TableSource> ParameterValues::DecodeTableViews(int index) const {
    std::vector<TableSource> sources;
    // Tables without shapes are welcome here, and come back from the narrowing as they went in.
    for (const Value& member : (*this)[index].Members())
        sources.push_back(UpdateQueryFilterByAOI(DecodeTableView(member[0])));
    return sources;
}

TableSource ParameterValues::UpdateQueryFilterByAOI(const TableSource& source) const {
    auto area = m_environment.GetAOI();
    // The union of the inputs covers each input whole, so under that rule there is nothing to cut
    // away.
    if (!area || area->rule == Extent::Rule::UnionOfInputs || !source.table->Schema().HasShapes())
        return source;
    if (area->rule == Extent::Rule::IntersectionOfInputs) {
        // Starts from the source's own extent and shrinks it by each dataset with shapes that the
        // parameters name, brought into the source's system first. A source from x = 0 to 10
        // beside another from 4 to 20 is left with 4 to 10.
        area = Extent{source.table->Extent(), source.GetSpatialReference()};
        for (int index = 0; index < std::ssize(m_parameters); ++index) {
            ForEachDataset(index, [&](const DatasetValue& other) {
                if (other.table && other.table->Schema().HasShapes())
                    area->envelope = area->envelope.Intersection(
                        Extent{other.table->Extent(), other.table->GetSpatialReference()}.In(area->reference));
            });
        }
    }
    // The shifts must lead to the system in which the filter gives out the rows, which is the
    // source's own only where no `outputReference` is set. `value_or` returns a temporary, which
    // this reference keeps alive to the end of the method.
    const SpatialReference& target = source.filter.outputReference.value_or(source.GetSpatialReference());
    return source.Within(*area, ExtentDatumShifts(area->reference, target, area->envelope));
}

std::optional<WKSEnvelope> ParameterValues::ProcessingExtentIn(const SpatialReference& target) const {
    const std::optional<Extent> area = m_environment.GetAOI();
    if (!area || area->rule != Extent::Rule::Specified || area->envelope.IsEmpty())
        return std::nullopt;
    // With no system on one of the sides there is nothing to project by, so the numbers are passed
    // on unchanged.
    if (area->reference.IsUnknown() || target.IsUnknown())
        return area->envelope;
    return ExtentIn(*area, target);
}

WKSEnvelope ParameterValues::ExtentIn(const Extent& extent, const SpatialReference& target) const {
    // Goes through the virtual `ExtentDatumShifts`, as `UpdateQueryFilterByAOI` does, so an
    // override changes how both of them shift an extent.
    return extent.In(target, ExtentDatumShifts(extent.reference, target, extent.envelope));
}

Projector ParameterValues::ProjectorBetween(const SpatialReference& from, const SpatialReference& to,
                                            std::span<const TablePtr> tables, WKSEnvelope extent) const {
    const Projector projector(from, to, {.transformations = DatumShifts(from, to, tables, extent)});
    StringArray names;
    // Stays true only when tables are given and none of them holds anything but polygons: two
    // polygon tables leave it true, a polygon and a line table make it false. Null entries add no
    // name and do not count.
    bool ofAreas = !tables.empty();
    for (const TablePtr& table : tables) {
        if (table) {
            names.push_back(table->Name());
            ofAreas = ofAreas && table->ShapeType() == GeometryType::Polygon;
        }
    }
    // The projector is wrapped so that its work can be reported under the tables' names; a caller
    // that gives no tables gets a general wording instead.
    return ReportedProjection::Watching(projector, names.empty() ? String("the input") : Join(names, ", "), to,
                                        ofAreas);
}

StringArray ParameterValues::DatumShifts(const SpatialReference& from, const SpatialReference& to,
                                         std::span<const TablePtr> tables, WKSEnvelope extent) const {
    return ChooseDatumShifts(m_environment.GeographicTransformations(), from, to, tables, extent);
}

void ParameterValues::Set(int index, StringView text) {
    Parameter& parameter = m_parameters[index];
    // A text that the user gave and that cannot be read is refused as it stands: no default takes its place.
    if (parameter.altered && parameter.readFailure && parameter.text != text)
        return;
    // Must come before the text is replaced, since it compares the old one with the new. Setting
    // the same text again keeps the mark; another text clears it.
    parameter.validated = parameter.validated && parameter.text == text;
    // The copy is complete before the assignment starts, so `text` may be a view of the
    // parameter's own text.
    parameter.text = String(text);
    Read(index);
}

void ParameterValues::Put(int index, Value value) {
    // The text is taken first, as the move on the next line leaves `value` without its content.
    m_parameters[index].text = value.Text();
    m_parameters[index].value = std::move(value);
}

void ParameterValues::ReadAll() {
    // The first pass takes the parameters without dependencies, the second those that have some.
    // Within a pass the order is that of the index, so a dependent parameter sees the fresh value
    // of another dependent one only if that one has the lower index.
    for (bool dependent : {false, true}) {
        for (int index = 0; index < std::ssize(m_parameters); ++index) {
            const Parameter& parameter = m_parameters[index];
            if (parameter.dependencies.empty() == dependent)
                continue;
            // Copies the value that the other parameter holds at this moment instead of reading a
            // text, so the other must have had its turn already.
            if (parameter.sameAs)
                Put(index, (*this)[*parameter.sameAs]);
            else
                Read(index);
        }
    }
}

void ParameterValues::KeepDescribedForRun(const Value& value) const {
    VisitDatasets(value, [&](const DatasetValue& dataset) {
        // The cast gives null for a dataset without a table as well as for a table that keeps no
        // description, so both are skipped here, along with layers.
        auto* keeping = dynamic_cast<DescriptionKeeping*>(dataset.table.get());
        if (!keeping || dataset.layer)
            return;
        // The result is not needed here: the call is made so that the description is held under
        // this key. The word before the line break keeps the keys of descriptions, workspaces and
        // inputs apart.
        OpenKept<std::shared_ptr<const void>>(Format("description\n{}", dataset.table->Path()),
                                              [&] { return keeping->KeepDescription(); });
    });
}

String ParameterValues::InputKey(int index, StringView text) const {
    return Format("input {}\n{}", m_parameters[index].name, text);
}

void ParameterValues::KeepOpenForRun(const String& text) const {
    if (!m_kept || text.empty())
        return;
    try {
        const String container = GPCatalogPath(text).WorkspacePath();
        // Only a GeoPackage that exists already is opened ahead. For a table inside data.gpkg, the
        // container is data.gpkg itself, so several inputs from one file share one key.
        if (GPCatalogPath(container).Format() != DataFormat::Gpkg || !DatasetExists(container))
            return;
        OpenKept<WorkspacePtr>(Format("workspace\n{}", container), [&] { return OpenWorkspace(container); });
    } catch (const Error& error) {
        // Opening ahead is only a help, so its failure is dropped: the read that follows meets the
        // same trouble and reports it for the parameter. A cancel must still get through.
        if (error.IsCancellation())
            throw;
    }
}

void ParameterValues::Read(int index) {
    Parameter& parameter = m_parameters[index];
    const Value& setting = m_environment.Get(parameter.defaultEnvironment);
    // The environment steps in only while the user has not touched the parameter and its text is
    // still the default. With a default of 10 and a setting of 25, the value is read from 25 while
    // `parameter.text` stays 10; once the user has given 10, it is 10 that is read.
    const bool fromEnvironment = !parameter.altered && parameter.text == parameter.defaultText && !setting.IsEmpty();
    const auto datasets = DependencyElements(index);
    const String& text = fromEnvironment ? setting.Text() : parameter.text;
    // Comes before the read below, so that the read finds the container open.
    if (parameter.direction == Direction::Input && parameter.type != ParameterType::Derived)
        KeepOpenForRun(text);
    // A failure of an earlier read must not outlive a text that can now be read.
    parameter.readFailure.reset();
    try {
        parameter.value = parameter.dataType.Read(text, {m_environment, parameter.domain, DirectionOfText(parameter),
                                                         datasets, parameter.label.text, parameter.form});
    } catch (const Error& error) {
        // A read that heard the cancel, such as one from a server, ends the validation as cancelled.
        if (error.IsCancellation())
            throw;
        parameter.readFailure = error.GetMessage();
    } catch (const std::bad_alloc&) {
        // Has to stand before the handler for `std::exception`, its base class, which would
        // otherwise turn a lack of memory into a complaint about the parameter's text.
        throw;
    } catch (const std::exception& failure) {
        parameter.readFailure = UnexpectedFailure(failure, Format("reading the parameter {}", parameter.name));
    }
    // Drops the value of an earlier read, so that `Has` is false and no tool goes on with a value
    // that does not belong to the present text.
    if (parameter.readFailure)
        parameter.value = {};
    else if (parameter.direction == Direction::Input && parameter.type != ParameterType::Derived)
        KeepDescribedForRun(parameter.value);
}

std::optional<Message> ParameterValues::CheckValue(int index) const {
    const Parameter& parameter = m_parameters[index];
    // The value is empty after a failed read, so checking it would hide the real reason.
    if (parameter.readFailure)
        return parameter.readFailure;
    const auto datasets = DependencyElements(index);
    try {
        return parameter.dataType.Check(
            parameter.value, {m_environment, parameter.domain, parameter.direction, datasets, parameter.label.text});
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        // What a check throws counts as its finding, so a caller has one kind of result to handle;
        // only a cancel and a lack of memory leave as exceptions.
        return error.GetMessage();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        return UnexpectedFailure(failure, Format("checking the parameter {}", parameter.name));
    }
}

void ParameterValues::ForEachDataset(int index, const std::function<void(const DatasetValue&)>& visit) const {
    VisitDatasets((*this)[index], visit);
}

std::optional<Message> ParameterValues::CheckNotAnInput(StringView path) const {
    // A workspace that is given as a place, and not for its only table, survives whatever is written into it.
    const GPCatalogPath output(path);
    // Writing a table into data.gpkg leaves an input that is data.gpkg as a workspace in place, so
    // that is no clash. An output that is data.gpkg itself has no name inside it and gets no such
    // pardon.
    const bool goesIntoContainer =
        WorkspaceTypeOf(output.Format()) != WorkspaceType::Folder && !output.NameInWorkspace().empty();
    const auto survives = [&](const DataElement& input) {
        return goesIntoContainer && input.Is(DatasetKind::Workspace);
    };

    std::optional<Message> clash;
    for (int index = 0; index < std::ssize(m_parameters); ++index) {
        if (m_parameters[index].direction != Direction::Input)
            continue;
        ForEachDataset(index, [&](const DatasetValue& input) {
            // An open table is followed down to the tables it reads; a dataset known only by its
            // description is compared by path. Testing `clash` in both branches keeps the first
            // one found.
            if (!clash && input.table)
                clash = CheckNotOverwritten(*input.table, path);
            else if (!clash && input.element && !survives(*input.element) && WouldOverwrite(path, input.path))
                clash = msg::OutputIsInput(path, input.path);
        });
    }
    return clash;
}

// The pointers lead into the values of the parameters depended on, so use them before one of those
// is read or set anew. Datasets that have no table or no description are left out.
std::vector<const DataElement*> ParameterValues::DependencyElements(int index) const {
    std::vector<const DataElement*> elements;
    for (int dependency : m_parameters[index].dependencies) {
        ForEachDataset(dependency, [&](const DatasetValue& dataset) {
            if (dataset.table && dataset.element)
                elements.push_back(&*dataset.element);
        });
    }
    return elements;
}

std::optional<Message> CheckNotOverwritten(const Table& table, StringView path) {
    if (WouldOverwrite(path, table.Path()))
        return msg::OutputIsInput(path, table.Path());
    // Searches depth first, so the message names the underlying table that would be lost and not
    // the view through which it was reached. Each source is dereferenced, so the list must hold no
    // null.
    for (const TablePtr& source : table.Sources()) {
        if (auto clash = CheckNotOverwritten(*source, path))
            return clash;
    }
    return std::nullopt;
}

}  // namespace kessaline

#include "host/data/cad/cad_import.h"
#include "host/data/cad/cad_workspace.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/cad/cad_types.h"
#include "tools/cad/messages.h"

namespace kessaline {

/// Why a staging geodatabase of another format is refused.
constexpr StringView c_stagingFormats = "Stage into a .gdb or a .gpkg.";

/// What an import is asked to read. `asStated`: the drawings are opened as their headers state their extents, and
/// read once (see `CadDocDWG::OpenToReadAsStated`).
struct CadImportRequest {
    std::vector<String> inputs;
    bool explode = false;
    bool asStated = false;
};

/// Where a drawing read as its header states its extent shows another, or fails to be read, or the import fails
/// once its entities have reached outside that extent: the import runs again from the extents that walks measure,
/// which gives what it gave before the header was trusted, messages and failures too. Any other failure stands.
struct StatedExtentFailed {};

/// Reads the next layer or entity of a drawing read as its header states its extent; a drawing found cut on the way
/// is read again from the start.
template <class Step>
bool ReadOn(const CadImportRequest& request, Step step) {
    try {
        return step();
    } catch (const Error& error) {
        if (request.asStated && !error.IsCancellation())
            throw StatedExtentFailed{};
        throw;
    }
}

/// The messages of an import, held until it is sure to stand where it may run again.
class ImportMessages {
public:
    ImportMessages(Execution& run, bool hold) : m_run(run), m_hold(hold) {}
    void Inform(const Message& message) { Add(MessageType::Informative, message); }
    void Warn(const Message& message) { Add(MessageType::Warning, message); }
    void Post() {
        for (const auto& [type, message] : std::exchange(m_held, {}))
            type == MessageType::Warning ? m_run.Warn(message) : m_run.Inform(message);
    }

private:
    void Add(MessageType type, const Message& message) {
        m_held.emplace_back(type, message);
        if (!m_hold)
            Post();
    }
    Execution& m_run;
    bool m_hold;
    std::vector<std::pair<MessageType, Message>> m_held;
};

/// Widens an extent by the shapes of what a block reference places, at every depth.
void IncludeBlockContents(cad::CadEntity& reference, WKSEnvelopeZ& extent) {
    const cad::Point3 zero;
    std::unique_ptr<cad::CadEntity> child;
    for (bool more = reference.GetFirstBlockEntity(child, &zero); more; more = reference.GetNextBlockEntity(child)) {
        if (child->IsIgnored())
            continue;
        for (const cad::GeometryKind kind :
             {cad::GeometryKind::Area, cad::GeometryKind::Line, cad::GeometryKind::Point})
            if (Geometry shape; child->GetGeometry(kind, shape, &zero) && !shape.IsEmpty()) {
                const WKSEnvelope box = shape.Envelope();
                extent.xMin = std::min(extent.xMin, box.xMin);
                extent.yMin = std::min(extent.yMin, box.yMin);
                extent.xMax = std::max(extent.xMax, box.xMax);
                extent.yMax = std::max(extent.yMax, box.yMax);
                for (const double z : shape.Z())
                    if (!std::isnan(z))
                        extent.IncludeZ(z);
            }
        if (child->IsBlockReference())
            IncludeBlockContents(*child, extent);
    }
}

/// Reads drawings into the staging rows: documents, layers, then each entity and, when asked, what its blocks hold.
/// Entities are numbered from 1 over the whole import.
void ImportCadDrawings(Execution& run, const CadImportRequest& request, cad::CadSessionContext& context,
                       ImportMessages& messages) {
    int counter = 1;
    size_t read = 0;
    for (const String& input : request.inputs) {
        run.CheckTrackCancel();
        std::unique_ptr<cad::CadDoc> document;
        // A drawing that cannot be read is passed over, with the reader's reason where it gives one.
        try {
            document = input.empty() ? nullptr : context.OpenCadDocument(input.c_str(), true, request.asStated);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            messages.Warn(msg::CadDrawingNotRead(input, error.GetMessage().text));
            continue;
        }
        if (!document) {
            messages.Warn(msg::CadDrawingNotRead(input, "it is missing, or no DXF, DWG (R2000) or DGN (V7) file."));
            continue;
        }
        ++read;
        // What a reference of a clip boundary (XCLIP) shows of its block lies within it.
        const std::map<cad::Handle, cad::ClipBoundary> clips =
            request.explode && !document->IsDgn() ? cad::ReadClipBoundaries(input.c_str()) : decltype(clips){};
        const int documentId = context.WriteCadDocRow(*document);
        std::unique_ptr<cad::CadLyr> layer;
        if (ReadOn(request, [&] { return document->FirstLayer(layer); })) {
            messages.Inform(msg::CadImportingLayers(input));
            do
                context.WriteCadLayerRow(*layer, documentId);
            while (ReadOn(request, [&] { return document->NextLayer(layer); }));
        }
        run.CheckTrackCancel();
        int entities = 0;
        // Of the block references not exploded, those whose blocks hold what then goes unstaged.
        size_t unexploded = 0;
        std::unique_ptr<cad::CadEntity> entity;
        try {
            if (ReadOn(request, [&] { return document->FirstEntity(entity); })) {
                cad::Point3 originValue;
                const cad::Point3* origin = entity->GetGlobalOrigin(originValue) ? &originValue : nullptr;
                messages.Inform(msg::CadImportingEntities(input));
                do {
                    if (entity->IsIgnored())
                        continue;
                    const int id = counter;
                    if (!entity->IsTextNode())
                        context.ConvertCadGeometry(*entity, id, origin);
                    if (++entities % 15 != 0)
                        run.CheckTrackCancel();
                    context.FillCadEntityRow(*entity, documentId, -1, id);
                    context.WriteCadXDataRow(*entity, id);
                    context.WriteCadAttribRow(*entity, id, -1);
                    context.WriteCadTxtPropRow(*entity, id);
                    context.WriteCadMsLinkRows(*entity, id);
                    context.InsertCadEntityRow(*entity);
                    ++counter;
                    // A complex element of a design is followed by what it holds; a block's entities follow its
                    // reference when asked.
                    entities += context.ConvertCadComponents(*entity, documentId, id, counter, origin);
                    if (entity->IsBlockReference()) {
                        if (request.explode) {
                            const auto clip = clips.find(cad::ParseHandle(entity->GetHandle()).value_or(0));
                            const std::optional<Geometry> within =
                                clip == clips.end() ? std::nullopt : entity->ClipInWorld(clip->second);
                            context.ConvertCadEntities(*entity, documentId, id, counter, nullptr,
                                                       within ? &*within : nullptr);
                        } else if (std::unique_ptr<cad::CadEntity> content;
                                   entity->GetFirstBlockEntity(content, nullptr))
                            ++unexploded;
                    }
                } while (ReadOn(request, [&] { return document->NextEntity(entity); }));
            }
        } catch (const Error& error) {
            // Shapes outside the extent that the header states may lie outside the domain made of it.
            if (request.asStated && !error.IsCancellation() && document->ExtentExceeded())
                throw StatedExtentFailed{};
            throw;
        }
        if (!document->ExtentHeld())
            throw StatedExtentFailed{};
        messages.Inform(msg::CadEntitiesImported(entities, input));
        if (const auto [count, kinds] = cad::CountedKinds(document->UnreadEntities()); !kinds.empty())
            messages.Warn(msg::CadEntitiesNotRead(count, input, kinds));
        if (const auto [count, kinds] = cad::CountedKinds(document->PaperSpaceEntities()); !kinds.empty())
            messages.Warn(msg::CadPaperSpaceNotRead(count, input, kinds));
        if (const auto [count, kinds] = cad::CountedKinds(context.TakeShapeless()); !kinds.empty())
            messages.Warn(msg::CadEntitiesWithoutShape(count, input, kinds));
        if (const auto [count, kinds] = cad::CountedKinds(context.TakeWithoutArea()); !kinds.empty())
            messages.Warn(msg::CadClosedLinesWithoutArea(count, input, kinds));
        if (unexploded > 0)
            messages.Warn(msg::CadBlockContentsInNoClass(unexploded, input));
        for (const Message& said : context.TakeDimensions(input))
            messages.Warn(said);
        context.WriteCadExtendedProperties();
        document->Close();
    }
    if (read == 0)
        throw Error(msg::CadNothingImported(Join(request.inputs, ";")));
    messages.Inform(msg::CadImportDone());
}

class GPImportCAD final : public ToolComponent<GPImportCAD> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportCAD",
        .classId = "3E2D4B7F-0B51-4C56-9D6A-9E3C6F0A2B71"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Import CAD",
        .summary = "Reads drawings (.dxf, .dwg of R2000, .dgn of V7) into the staging tables of a .gdb or .gpkg: "
                   "documents, layers, entities with their shapes, attributes, XData, links and texts.",
    };

private:
    enum Index { InputFiles, Output, Reference, Explode };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("Input_Files", {2038, "Input Files"}, DataType::MultiValue(CadDrawingType()));
        list.Output("out_personal_gdb", {2100, "Output Staging Geodatabase"}, DataType::Workspace);
        list.Input("spatial_reference", {2060, "Spatial Reference"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment("outputCoordinateSystem");
        list.Switch("Explode_Complex", {2037, "Explode Complex Objects"}, "Explode_Complex", "Do_Not_Explode_Complex",
                    false);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && validation.Has(InputFiles)) {
            if (!validation.Has(Output))
                validation.GenerateDefaultOutputPath(Output, InputFiles, {}, ".gdb");
            if (validation.Has(Output))
                validation.Set(Output, StagingPath(validation.Path(Output)));
            if (!validation.IsAltered(Reference) && !validation.Has(Reference))
                if (const auto reference = FirstKnownReference(validation.Texts(InputFiles)))
                    validation.Set(Reference, reference->Text());
        }
        validation.InternalValidate();
        // An output that is there is replaced, when that is allowed: the user is told so.
        if (validation.Has(Output) && validation.GetEnvironment().overwriteOutputs && !validation.HasError(Output) &&
            Describe(validation.Path(Output)))
            validation.CheckReplaceable(Output, validation.Path(Output), true);
        if (validation.Has(Output) && EqualsNoCase(GPCatalogPath(validation.Path(Output)).GetExtension(), "mdb"))
            validation.SetBadParameter(Output, msg::CadStagingFormat(validation.Path(Output)).With(c_stagingFormats));
    }

    void Execute(Execution& run) override {
        const String output = run.Path(Output);
        if (EqualsNoCase(GPCatalogPath(output).GetExtension(), "mdb"))
            throw Error(msg::CadStagingFormat(output).With(c_stagingFormats));
        run.CheckOutput(output);
        CadImportRequest request{.inputs = run.Texts(InputFiles), .explode = run.Boolean(Explode), .asStated = true};
        if (run.Has(Reference))
            WarnOfOtherSystems(run, request.inputs, SpatialReference::Parse(run.Text(Reference)));
        // A drawing is read once where its header states the extent that it shows, twice where it does not.
        try {
            Import(run, request, output);
        } catch (const StatedExtentFailed&) {
            request.asStated = false;
            Import(run, request, output);
        }
    }

    /// The staging takes the coordinates as they are, in the system given: a drawing that says that they are in
    /// another is told of, as they then mean something else there.
    static void WarnOfOtherSystems(Execution& run, const StringArray& drawings, const SpatialReference& given) {
        if (given.IsUnknown())
            return;
        for (const String& drawing : drawings) {
            try {
                if (const SpatialReference own = cad::DrawingReference(drawing.c_str());
                    !own.IsUnknown() && !own.SameCoordinateSystem(given))
                    run.Warn(Format("The drawing {} says that its coordinates are in {}, and they are staged as they "
                                    "are in {}, the system given, without being projected into it. Give the "
                                    "drawing's own system, or none, to keep where they lie; project the staged "
                                    "classes to have them in another.",
                                    drawing, own.Name(), given.Name()));
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                // A drawing that cannot be read is said so as it is imported.
            }
        }
    }

    static void Import(Execution& run, const CadImportRequest& request, const String& output) {
        // A system given without a domain of its own takes the drawings'.
        SpatialReference reference;
        if (run.Has(Reference))
            reference = SpatialReference::Parse(run.Text(Reference));
        if (!HasOwnDomain(reference))
            reference = WithDrawingDomain(reference, request);

        cad::CadSessionContext context;
        context.OpenCadImportTables(reference);
        ImportMessages messages(run, request.asStated);
        // The rows go into the staging as the drawings are read. A failure of the staging itself names the formats
        // that it is made in; one of the reading stands as it is.
        std::optional<Error> reading;
        try {
            OnFailure(msg::CadStagingFormat(output), [&] {
                context.StageInto(output + "/CadStaging", [&] {
                    try {
                        ImportCadDrawings(run, request, context, messages);
                        messages.Post();
                        run.CheckMayCommit();
                    } catch (const Error& error) {
                        reading = error;
                        throw;
                    }
                });
            });
        } catch (const Error&) {
            // The failure stands: what was held back for a run again is said before it.
            messages.Post();
            if (reading)
                throw *reading;
            throw;
        }
    }

    /// A .gdb or .gpkg; any other name becomes a .gdb, and a .mdb stays to be refused.
    static String StagingPath(const String& path) {
        const String extension = ToLower(GPCatalogPath(path).GetExtension());
        if (extension == "gdb" || extension == "gpkg" || extension == "mdb")
            return path;
        GPCatalogPath named(path);
        named.SetExtension("gdb");
        return named.Text();
    }

    /// Whether the XY domain is other than the one that the system has by default.
    static bool HasOwnDomain(const SpatialReference& reference) {
        const SpatialReference plain =
            reference.IsUnknown() ? SpatialReference() : SpatialReference::Parse(reference.Wkt());
        return reference.XYDomain() != plain.XYDomain();
    }

    /// An XY domain round the drawings with a margin of 15% of their size on each side, and a Z domain where they
    /// are not flat.
    static SpatialReference WithDrawingDomain(SpatialReference reference, const CadImportRequest& request) {
        cad::CadSessionContext context;
        std::optional<WKSEnvelopeZ> all;
        for (const String& input : request.inputs) {
            std::unique_ptr<cad::CadDoc> document;
            try {
                document = input.empty() ? nullptr : context.OpenCadDocument(input.c_str(), true, request.asStated);
            } catch (const Error&) {
            }
            WKSEnvelopeZ extent;
            if (!document || !document->GetExtent(extent))
                continue;
            // What block references place is staged too when they are exploded, and may reach beyond the drawing's
            // own shapes.
            // A drawing that cannot be walked is passed over by the import itself.
            try {
                std::unique_ptr<cad::CadEntity> entity;
                for (bool more = request.explode && document->FirstEntity(entity); more;
                     more = document->NextEntity(entity))
                    if (!entity->IsIgnored() && entity->IsBlockReference())
                        IncludeBlockContents(*entity, extent);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
            }
            if (!all) {
                all = extent;
                continue;
            }
            all->xMin = std::min(all->xMin, extent.xMin);
            all->yMin = std::min(all->yMin, extent.yMin);
            all->xMax = std::max(all->xMax, extent.xMax);
            all->yMax = std::max(all->yMax, extent.yMax);
            all->zMin = std::min(all->zMin, extent.zMin);
            all->zMax = std::max(all->zMax, extent.zMax);
        }
        if (!all || all->xMax < all->xMin || all->yMax < all->yMin)
            return reference;
        const double dx = (all->xMax - all->xMin) * 0.15, dy = (all->yMax - all->yMin) * 0.15;
        reference.XYDomain() = {all->xMin - dx, all->yMin - dy, all->xMax + dx, all->yMax + dy};
        if (all->ValidZ() && all->zMax > all->zMin) {
            const double dz = (all->zMax - all->zMin) * 0.15;
            reference.ZDomain() = {all->zMin - dz, all->zMax + dz};
        }
        return reference;
    }
};

template struct ClassRecordOf<GPImportCAD>;

}  // namespace kessaline

#include "host/data/cad/cad_import.h"
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/cad/cad_types.h"
#include "tools/cad/messages.h"

namespace kessaline {

/// What an import is asked to read.
struct CadImportRequest {
    std::vector<String> inputs;
    bool explode = false;
};

/// Reads drawings into the staging rows: documents, layers, then each entity and, when asked, what its blocks hold.
/// Entities are numbered from 1 over the whole import.
void ImportCadDrawings(Execution& run, const CadImportRequest& request, cad::CadSessionContext& context) {
    int counter = 1;
    size_t read = 0;
    for (const String& input : request.inputs) {
        run.CheckTrackCancel();
        std::unique_ptr<cad::CadDoc> document;
        // A drawing that cannot be read is passed over with the reason why, where the reader gives one.
        try {
            document = input.empty() ? nullptr : context.OpenCadDocument(input.c_str(), true);
        } catch (const Error& error) {
            run.Warn(error.GetMessage());
            continue;
        }
        if (!document) {
            run.Warn(msg::CadDrawingNotRead(input));
            continue;
        }
        ++read;
        const int documentId = context.WriteCadDocRow(*document);
        std::unique_ptr<cad::CadLyr> layer;
        if (document->FirstLayer(layer)) {
            run.Inform(msg::CadImportingLayers(input));
            do
                context.WriteCadLayerRow(*layer, documentId);
            while (document->NextLayer(layer));
        }
        run.CheckTrackCancel();
        int entities = 0, failures = 0;
        std::unique_ptr<cad::CadEntity> entity;
        if (document->FirstEntity(entity)) {
            cad::Point3 originValue;
            const cad::Point3* origin = entity->GetGlobalOrigin(originValue) ? &originValue : nullptr;
            run.Inform(msg::CadImportingEntities(input));
            do {
                if (entity->IsIgnored())
                    continue;
                const int id = counter;
                if (!entity->IsTextNode() && context.ConvertCadGeometry(*entity, id, origin) < 0)
                    ++failures;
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
                const auto [components, empty] = context.ConvertCadComponents(*entity, documentId, id, counter, origin);
                entities += components;
                failures += empty;
                if (request.explode && entity->IsBlockReference())
                    context.ConvertCadEntities(*entity, documentId, id, counter, nullptr);
            } while (document->NextEntity(entity));
        }
        run.Inform(msg::CadEntitiesImported(Format("{}", entities), input));
        if (failures > 0)
            run.Warn(msg::CadFeaturesNotWritten(Format("{}", failures), input));
        context.WriteCadExtendedProperties();
        document->Close();
    }
    if (read == 0)
        throw Error(msg::CadNothingImported(Join(request.inputs, ";")));
    run.Inform(msg::CadImportDone());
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
            validation.SetWarningParameter(Output, msg::OutputExists(validation.Path(Output)));
        if (validation.Has(Output) && EqualsNoCase(GPCatalogPath(validation.Path(Output)).GetExtension(), "mdb"))
            validation.SetBadParameter(Output, msg::CadStagingFormat(validation.Path(Output)));
    }

    void Execute(Execution& run) override {
        const String output = run.Path(Output);
        if (EqualsNoCase(GPCatalogPath(output).GetExtension(), "mdb"))
            throw Error(msg::CadStagingFormat(output));
        run.CheckOutput(output);
        const CadImportRequest request{.inputs = run.Texts(InputFiles), .explode = run.Boolean(Explode)};
        // A system given without a domain of its own takes the drawings'.
        SpatialReference reference;
        if (run.Has(Reference))
            reference = SpatialReference::Parse(run.Text(Reference));
        if (!HasOwnDomain(reference))
            reference = WithDrawingDomain(reference, request.inputs);

        cad::CadSessionContext context;
        context.OpenCadImportTables(reference);
        // The rows go into the staging as the drawings are read. A failure of the staging itself names the formats
        // that it is made in; one of the reading stands as it is.
        std::optional<Error> reading;
        try {
            OnFailure(msg::CadStagingFormat(output), [&] {
                context.StageInto(output + "/CadStaging", [&] {
                    try {
                        ImportCadDrawings(run, request, context);
                        run.CheckMayCommit();
                    } catch (const Error& error) {
                        reading = error;
                        throw;
                    }
                });
            });
        } catch (const Error&) {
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
        return reference.xyDomain != plain.xyDomain;
    }

    /// An XY domain round the drawings with a margin of 15% of their size on each side, and a Z domain where they
    /// are not flat.
    static SpatialReference WithDrawingDomain(SpatialReference reference, const StringArray& inputs) {
        cad::CadSessionContext context;
        std::optional<WKSEnvelopeZ> all;
        for (const String& input : inputs) {
            std::unique_ptr<cad::CadDoc> document;
            try {
                document = input.empty() ? nullptr : context.OpenCadDocument(input.c_str(), true);
            } catch (const Error&) {
            }
            WKSEnvelopeZ extent;
            if (!document || !document->GetExtent(extent))
                continue;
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
        reference.xyDomain = {all->xMin - dx, all->yMin - dy, all->xMax + dx, all->yMax + dy};
        if (all->ValidZ() && all->zMax > all->zMin) {
            const double dz = (all->zMax - all->zMin) * 0.15;
            reference.zDomain = {all->zMin - dz, all->zMax + dz};
        }
        return reference;
    }
};

template const ComponentClass& ClassOf<GPImportCAD>();

}  // namespace kessaline

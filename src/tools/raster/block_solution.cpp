/*
 * Records block adjustment solutions on mosaic items by nesting the item's raster text inside a
 * raster function, and strips them off again by peeling that nesting. Applying wraps the raster
 * first and then moves the footprint; resetting restores the innermost raster and then recomputes
 * or reverses the footprint. Footprints come either from projecting the image frame through a
 * sensor model or from an affine correction of the existing shape. A separate class brings frame
 * cameras to a common ground: its constructor picks the system, `Carry` converts the cameras, and
 * `InOwnSystem` converts an adjusted camera back with the height that `Carry` stored.
 */
#include "tools/raster/block_solution.h"

#include "engines/photogrammetry/ortho_tables.h"
#include "host/data/raster/functions/function_template.h"
#include "host/geometry/projection.h"
#include "tools/raster/dem_heights.h"
#include "tools/raster/messages.h"

namespace kessaline {
namespace {

/// One applied solution of an item: the function around its raster.
struct Applied {
    String kind;
    ImageCorrection correction;
};

/// The stored name of the raster function that carries an applied solution (docs/raster-functions.md).
constexpr StringView c_function = "BlockAdjustment";

/// Splits the item's raster into its own and the solutions applied to it, the outermost last.
String Unwrap(const String& raster, std::vector<Applied>* applied) {
    if (!IsFunctionText(raster))
        return raster;
    const FunctionTemplate function = FunctionTemplate::Parse(raster);
    const RasterFunctionNode& root = function.Root();
    // Peeling stops at the first function of another name, so a solution nested inside such a
    // function is left in place and not reported.
    if (!EqualsNoCase(root.function, c_function))
        return raster;
    const FunctionValue* inner = root.Find("Raster");
    const FunctionValue* kind = root.Find("Kind");
    const FunctionValue* parameters = root.Find("Parameters");
    // A function of this name that lacks one of the three arguments counts as the item's own
    // raster and is kept whole.
    if (!inner || !kind || !parameters)
        return raster;
    // A nested function is turned back into JSON so that the recursion can parse it like the outer
    // text.
    const String within =
        inner->kind == FunctionValue::Kind::Function ? FunctionTemplate(*inner->function).ToJson() : inner->AsText();
    // The recursion runs before the push, so the list is in the order of application: for B around
    // A around the raster it holds A, then B.
    const String own = Unwrap(within, applied);
    if (applied)
        applied->push_back({kind->AsText(), ReadSolutionParameters(kind->AsText(), parameters->AsText(), raster)});
    return own;
}

String Wrap(const String& raster, StringView kind, const String& parameters) {
    RasterFunctionNode node{.function = String(c_function)};
    // An existing function is nested as a function value, not as quoted text; `Unwrap` reads
    // either form.
    node.Set("Raster", IsFunctionText(raster) ? FunctionValue::Of(FunctionTemplate::Parse(raster).Root())
                                              : FunctionValue::Text(raster));
    node.Set("Kind", FunctionValue::Text(String(kind)));
    node.Set("Parameters", FunctionValue::Text(parameters));
    return FunctionTemplate(std::move(node)).ToJson();
}

/// The item's footprint on the ground of its sensor model, at the height of the DEM under its centre (plus the
/// offset), else at the offset, else at 0; none for an item without a sensor model.
std::optional<Geometry> SensorFootprint(const RasterDataset& raster, const SpatialReference& mosaic,
                                        const FootprintHeights& heights) {
    const std::optional<RasterDataset>& dem = heights.dem;
    const std::optional<double> zOffset = heights.zOffset;
    const std::unique_ptr<RasterStore> store = raster.OpenStore();
    const std::map<String, String> metadata = store->Metadata();
    std::function<bool(WKSPoint&, double)> toGround;
    SpatialReference ground;
    if (std::shared_ptr<const RpcModel> rpc = store->Rpc()) {
        toGround = [rpc](WKSPoint& p, double h) { return rpc->ToGround(p, h); };
        // RPC models give longitude and latitude on WGS 84.
        ground = SpatialReference::FromEpsg(4326);
    } else if (const auto found = metadata.find(String(c_frameCameraKey)); found != metadata.end()) {
        const FrameCamera camera = FrameCamera::FromJson(found->second);
        toGround = [camera](WKSPoint& p, double h) {
            const std::optional<WKSPoint> place = camera.ToGround(p, h);
            if (place)
                p = *place;
            return place.has_value();
        };
        // A camera without a system of its own is taken to be in the raster's.
        ground = camera.spatialReference.empty() ? raster.GetSpatialReference()
                                                 : SpatialReference::Parse(camera.spatialReference);
    } else {
        return std::nullopt;
    }
    const RasterGrid& grid = raster.Grid();
    const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
    double height = zOffset.value_or(0);
    if (dem) {
        WKSPoint centre{columns / 2, rows / 2};
        // The centre is first placed at the offset alone, and the DEM is read at that place. With
        // an offset of 5 and a DEM height of 120 there, the footprint is drawn at 125; where the
        // DEM has no value, it stays at 5.
        if (toGround(centre, height))
            if (const std::optional<double> there = DemHeights(*dem, ground).At(centre))
                height = *there + zOffset.value_or(0);
    }
    // Eight places along each edge, clockwise from the top left corner.
    std::vector<WKSPoint> ring;
    constexpr int c_steps = 8;
    const WKSPoint corners[] = {{0, 0}, {columns, 0}, {columns, rows}, {0, rows}};
    const Projector toMosaic(ground, mosaic);
    for (int side = 0; side < 4; ++side) {
        const WKSPoint a = corners[side], b = corners[(side + 1) % 4];
        for (int i = 0; i < c_steps; ++i) {
            // `t` stops short of 1, since the next side starts with that corner. On a top edge of
            // 4000 columns, step 3 gives t = 0.375 and column 1500. The four sides make 32 points,
            // and the first is repeated to close the ring.
            const double t = static_cast<double>(i) / c_steps;
            WKSPoint p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            // One point that cannot be placed gives up the whole footprint, so callers never get a
            // partial ring.
            if (!toGround(p, height))
                return std::nullopt;
            const std::optional<WKSPoint> there = toMosaic.Project(p);
            if (!there)
                return std::nullopt;
            ring.push_back(*there);
        }
    }
    ring.push_back(ring.front());
    return Geometry::Polygon(ring);
}

/// The footprint moved by a correction of the item's georeference, or back: in the raster's own system, where that
/// is not the mosaic dataset's.
void Move(Geometry& shape, const std::array<double, 6>& c, bool back, const SpatialReference& own,
          const SpatialReference& mosaic) {
    const Projector toOwn(mosaic, own);
    if (!toOwn.IsIdentity()) {
        toOwn.Project(shape);
        // The shape is now in the raster's system; passing one system twice makes the projector an
        // identity, so the nested call goes straight to the coefficients.
        Move(shape, c, back, mosaic, mosaic);
        Projector(own, mosaic).Project(shape);
        return;
    }
    // The inverse takes off the shift, then applies the inverse 2x2 matrix. With c = {10, 2, 0, 5,
    // 0, 4}, (3, 1) moves to (16, 9); back, det = 8, and (6, 4) gives (24/8, 8/8) = (3, 1).
    const double det = c[1] * c[5] - c[2] * c[4];
    for (WKSPoint& p : shape.XY()) {
        if (back) {
            const double x = p.x - c[0], y = p.y - c[3];
            p = {(c[5] * x - c[2] * y) / det, (c[1] * y - c[4] * x) / det};
        } else {
            p = {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
        }
    }
}

}  // namespace

FrameCamerasOnGround::FrameCamerasOnGround(MosaicDataset& mosaic, std::span<const ObjectId> items) {
    for (const ObjectId oid : items) {
        const RasterDataset raster = RasterDataset::Open(mosaic.Item(oid).raster);
        const std::map<String, String> metadata = raster.OpenStore()->Metadata();
        const auto found = metadata.find(String(c_frameCameraKey));
        if (found == metadata.end())
            continue;
        const FrameCamera camera = FrameCamera::FromJson(found->second);
        m_sensors.push_back(
            {.imageId = oid, .camera = camera, .columns = raster.Grid().columns, .rows = raster.Grid().rows});
        // Pushed together with the sensor, so both vectors share an index; items without a frame
        // camera are in neither.
        m_systems.push_back(camera.spatialReference.empty() ? raster.GetSpatialReference()
                                                            : SpatialReference::Parse(camera.spatialReference));
    }
    if (m_systems.empty())
        return;
    const bool shared = std::ranges::all_of(
        m_systems, [&](const SpatialReference& system) { return system.SameCoordinateSystem(m_systems.front()); });
    m_ground = shared || !mosaic.Reference().IsProjected() ? m_systems.front() : mosaic.Reference();
}

void FrameCamerasOnGround::Carry(double groundHeight) {
    m_groundHeight = groundHeight;
    for (size_t i = 0; i < m_sensors.size(); ++i) {
        AdjustmentSensor& sensor = m_sensors[i];
        // A camera already carried is skipped, so a second call does not convert it again.
        if (m_systems[i].SameCoordinateSystem(m_ground) || m_given.contains(sensor.imageId))
            continue;
        const std::optional<FrameCamera> there =
            FrameCameraIn(*sensor.camera, m_systems[i], m_ground, sensor.columns, sensor.rows, groundHeight);
        if (!there)
            throw Error(msg::CameraNotOnMosaicGround(sensor.imageId), E_INVALIDARG);
        // The given camera must be saved before the next line overwrites it.
        m_given[sensor.imageId] = *sensor.camera;
        sensor.camera = *there;
    }
}

FrameCamera FrameCamerasOnGround::InOwnSystem(ObjectId oid, const FrameCamera& adjusted) const {
    const auto given = m_given.find(oid);
    if (given == m_given.end())
        return adjusted;
    // The search finds its sensor, since the keys of `m_given` are taken from `m_sensors`.
    const auto at = std::ranges::find_if(m_sensors, [&](const AdjustmentSensor& s) { return s.imageId == oid; });
    const SpatialReference& own = m_systems[static_cast<size_t>(at - m_sensors.begin())];
    std::optional<FrameCamera> back = FrameCameraIn(adjusted, m_ground, own, at->columns, at->rows, m_groundHeight);
    if (!back)
        throw Error(msg::CorrectionNotInImageSystem(oid), E_FAIL);
    // The system's text is put back as it was given, including an empty one, which stands for the
    // raster's own system.
    back->spatialReference = given->second.spatialReference;
    return *back;
}

void ApplySolution(MosaicDataset& mosaic, ObjectId oid, StringView kind, const String& parameters, bool footprints,
                   const FootprintHeights& heights) {
    MosaicItem& item = mosaic.Item(oid);
    item.raster = Wrap(item.raster, kind, parameters);
    if (footprints && !item.shape.IsEmpty()) {
        if (EqualsNoCase(kind, "Frame") || EqualsNoCase(kind, "RPC")) {
            // The raster is opened after wrapping, so it is read through the new solution. Without
            // a footprint from the sensor, the old shape stays, though the solution is still
            // applied.
            if (auto shape = SensorFootprint(RasterDataset::Open(item.raster), mosaic.Reference(), heights))
                item.shape = std::move(*shape);
        } else {
            // Only the new solution's coefficients are used, on top of the shape as it stands.
            Move(item.shape, ReadSolutionParameters(kind, parameters, mosaic.Path()).coefficients, false,
                 RasterDataset::Open(item.raster).GetSpatialReference(), mosaic.Reference());
        }
    }
    mosaic.Touch(oid);
}

bool ResetSolutions(MosaicDataset& mosaic, ObjectId oid, bool footprints, const FootprintHeights& heights) {
    MosaicItem& item = mosaic.Item(oid);
    std::vector<Applied> applied;
    const String own = Unwrap(item.raster, &applied);
    // Nothing has been changed yet, so an item without solutions is left untouched.
    if (applied.empty())
        return false;
    item.raster = own;
    if (footprints && !item.shape.IsEmpty()) {
        if (auto shape = SensorFootprint(RasterDataset::Open(item.raster), mosaic.Reference(), heights)) {
            item.shape = std::move(*shape);
        } else {
            const SpatialReference system = RasterDataset::Open(own).GetSpatialReference();
            // Undone outermost first, because the order of affine steps matters. If x = 3 was
            // shifted by 10 and then doubled to 26, halving and then subtracting returns 3; the
            // other order would give 8.
            for (auto it = applied.rbegin(); it != applied.rend(); ++it)
                Move(item.shape, it->correction.coefficients, true, system, mosaic.Reference());
        }
    }
    mosaic.Touch(oid);
    return true;
}

}  // namespace kessaline

#include "host/compare/raster_comparer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/compare/table_comparer.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/pixel_type.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/schema.h"

namespace kessaline::compare {

namespace {

/// The significant digits of a number that every format keeps: a `.tif` writes its statistics as texts of 14 digits,
/// and an `.img` keeps a corner by the centre of its first cell, a scale as a text of 16 digits.
constexpr int c_keptDigits = 14;

/// Whether b and t are one number, kept by two formats: they agree to `c_keptDigits` digits of the larger of them
/// and `magnitude`.
bool AgreeAsKept(double b, double t, double magnitude = 0) {
    if (b == t)
        return true;
    if (!std::isfinite(b) || !std::isfinite(t))
        return false;
    const double larger = std::max({std::abs(b), std::abs(t), std::abs(magnitude)});
    // A unit of the last digit kept: each side may lie half a unit from the number, so that 37.12370579163 and
    // 37.123705791629 are one; their difference as reals comes a few steps of the reals' own above it.
    const double unit = std::pow(10.0, std::floor(std::log10(larger)) - (c_keptDigits - 1));
    return std::abs(b - t) <= unit + 4 * std::numeric_limits<double>::epsilon() * larger;
}

bool AgreeAsKept(const ValueScaling& b, const ValueScaling& t) {
    return AgreeAsKept(b.scale, t.scale) && AgreeAsKept(b.offset, t.offset, b.scale);
}

/// A cell without a value: NoData, or not a number, which stands for no value in any band.
bool IsEmpty(double cell, const std::optional<double>& noData) {
    return std::isnan(cell) || (noData && cell == *noData);
}

/// Whether a raster's cells are points, as the format library names it; one that does not say has cells of areas.
String CellsAre(const std::map<String, String>& metadata) {
    const auto found = metadata.find("AREA_OR_POINT");
    return found == metadata.end() ? "Area" : found->second;
}

/// The comparison of one group of properties of two datasets.
class RasterPass {
public:
    RasterPass(const RasterDataset& base, const RasterDataset& test, const RasterCompareOptions& options,
               CompareResults& results)
        : m_base(base), m_test(test), m_options(options), m_sink(results, options.continueCompare) {}

    bool Asks(StringView property) const {
        return std::ranges::any_of(m_options.properties,
                                   [&](const String& name) { return EqualsNoCase(Trim(name), property); });
    }

    bool Differ(StringView property, const String& b, const String& t) {
        return b == t || m_sink.Differ(property, "Values are different", b, t);
    }

    /// Whether b and t are the same under the tolerance of `parameter`; `scale` is what a fraction is taken of.
    bool Same(StringView parameter, double b, double t, double scale) const {
        if (std::isnan(b) || std::isnan(t))
            return std::isnan(b) == std::isnan(t);
        const auto found = m_options.tolerances.find(String(parameter));
        if (found == m_options.tolerances.end())
            return b == t;
        const double allowed =
            found->second.fraction ? found->second.tolerance * std::abs(scale) : found->second.tolerance;
        return std::abs(b - t) <= allowed;
    }

    /// As `Same`, of a number that formats keep to `c_keptDigits` digits, of the magnitude of `magnitude` at least.
    bool SameAsKept(StringView parameter, double b, double t, double scale, double magnitude = 0) const {
        return AgreeAsKept(b, t, magnitude) || Same(parameter, b, t, scale);
    }

    void Raster();
    void Dataset();
    void Geodatabase();

private:
    bool PixelValues();
    bool Statistics();
    bool AttributeTable(RasterStore& base, RasterStore& test);
    /// The fields of two tables of as many rows, beside Value and Count.
    bool TableFields(const RasterValueTable& b, const RasterValueTable& t);
    /// Whether the field of attribute tables `field` is left out of the comparison.
    bool Omits(StringView field) const {
        return std::ranges::any_of(m_options.omitFields,
                                   [&](const String& name) { return EqualsNoCase(Trim(name), field); });
    }
    /// By how much the values of the field of attribute tables `field` may differ: 0 unless a tolerance is given.
    double ToleranceOf(StringView field) const {
        for (const auto& [name, value] : m_options.attributeTolerances) {
            if (EqualsNoCase(Trim(name), field))
                return value;
        }
        return 0;
    }

    const RasterDataset& m_base;
    const RasterDataset& m_test;
    const RasterCompareOptions& m_options;
    FindingSink m_sink;
};

String Number(double value) {
    return NumberText(value);
}

String NoDataText(const RasterShape& shape) {
    StringArray values;
    for (const std::optional<double>& value : shape.noData)
        values.push_back(value ? Number(*value) : String("none"));
    return Join(values, " ");
}

void RasterPass::Raster() {
    const RasterShape& b = m_base.Shape();
    const RasterShape& t = m_test.Shape();
    if (Asks("BandCount") && !Differ("BandCount", Format("{}", b.bands), Format("{}", t.bands)))
        return;
    if (Asks("Extent")) {
        const WKSEnvelope be = b.grid.Extent(), te = t.grid.Extent();
        const double cell = b.grid.cellWidth;
        const auto alike = [&](double x, double y) { return SameAsKept("Extent", x, y, cell, cell); };
        const bool same =
            alike(be.xMin, te.xMin) && alike(be.yMin, te.yMin) && alike(be.xMax, te.xMax) && alike(be.yMax, te.yMax);
        const auto text = [](const WKSEnvelope& e) {
            return Format("{} {} {} {}", Number(e.xMin), Number(e.yMin), Number(e.xMax), Number(e.yMax));
        };
        if (!same && !m_sink.Differ("Extent", "Values are different", text(be), text(te)))
            return;
    }
    if (Asks("Columns And Rows") && !Differ("Columns And Rows", Format("{} {}", b.grid.columns, b.grid.rows),
                                            Format("{} {}", t.grid.columns, t.grid.rows)))
        return;
    if (Asks("Pixel Type") && !Differ("Pixel Type", String(KeywordOf(b.pixelType)), String(KeywordOf(t.pixelType))))
        return;
    if (Asks("NoData") && !Differ("NoData", NoDataText(b), NoDataText(t)))
        return;
    if (Asks("Spatial Reference") && !m_base.GetSpatialReference().SameCoordinateSystem(m_test.GetSpatialReference())) {
        const auto [baseName, testName] = ReferenceNames(m_base.GetSpatialReference(), m_test.GetSpatialReference());
        if (!m_sink.Differ("Spatial Reference", "Values are different", baseName, testName))
            return;
    }
    if (Asks("Pixel Value"))
        PixelValues();
}

bool RasterPass::PixelValues() {
    const RasterShape& b = m_base.Shape();
    const RasterShape& t = m_test.Shape();
    if (b.bands != t.bands || b.grid.columns != t.grid.columns || b.grid.rows != t.grid.rows)
        return true;
    // A scale and offset, kept beside the cells, make them stand for other values: those are compared.
    std::vector<ValueScaling> baseScalings, testScalings;
    // Of each band, whether one side holds as 32-bit reals the values that the other's cells stand for, as a .gpkg
    // holds a band of a scale: the values are compared as such reals hold them.
    std::vector<bool> asSingles(static_cast<size_t>(b.bands), false);
    {
        const std::unique_ptr<RasterStore> base = m_base.OpenStore(), test = m_test.OpenStore();
        for (int band = 0; band < b.bands; ++band) {
            baseScalings.push_back(base->GetScaling(band));
            testScalings.push_back(test->GetScaling(band));
            const ValueScaling &x = baseScalings.back(), &y = testScalings.back();
            const auto text = [](const ValueScaling& scaling) {
                return Format("scale {} offset {}", Number(scaling.scale), Number(scaling.offset));
            };
            // A scale that both keep alike stands for the same values: the base's is taken for both.
            if (AgreeAsKept(x, y)) {
                testScalings.back().scale = x.scale;
                testScalings.back().offset = x.offset;
                continue;
            }
            if ((x.IsIdentity() && b.pixelType == PixelType::F32) ||
                (y.IsIdentity() && t.pixelType == PixelType::F32)) {
                asSingles[static_cast<size_t>(band)] = true;
                continue;
            }
            if (!m_sink.Differ("Pixel Value", Format("Scale and offset of band {} are different", band + 1), text(x),
                               text(y)))
                return false;
        }
    }
    const std::unique_ptr<RasterStore> base = m_base.OpenCellStore();
    const std::unique_ptr<RasterStore> test = m_test.OpenCellStore();
    const int64_t columns = b.grid.columns;
    const int64_t stripe = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(columns, 1));
    std::vector<double> baseCells, testCells;
    for (int band = 0; band < b.bands; ++band) {
        const std::optional<double> baseNoData = b.noData.at(band), testNoData = t.noData.at(band);
        const ValueScaling &baseScaling = baseScalings[band], &testScaling = testScalings[band];
        // Such reals are computed by their readers from 16-bit cells and a scale, and rounded: one that lies within a
        // unit of the last bit of the values, or of those that such cells reach, holds the other's value, which lies
        // a whole step of the scale from any other.
        const double step = std::abs(baseScaling.IsIdentity() ? testScaling.scale : baseScaling.scale);
        const auto alike = [single = asSingles[static_cast<size_t>(band)], step](double x, double y) {
            return single && std::abs(x - y) <= std::numeric_limits<float>::epsilon() *
                                                    std::max({std::abs(x), std::abs(y), 65536 * step});
        };
        int64_t differing = 0;
        int64_t firstColumn = 0, firstRow = 0;
        for (int64_t top = 0; top < b.grid.rows; top += stripe) {
            if (m_options.poll)
                m_options.poll();
            const CellWindow window{0, top, columns, std::min(stripe, b.grid.rows - top)};
            baseCells.resize(static_cast<size_t>(window.CellCount()));
            testCells.resize(baseCells.size());
            base->Read(band, window, baseCells.data());
            test->Read(band, window, testCells.data());
            for (size_t i = 0; i < baseCells.size(); ++i) {
                const bool xEmpty = IsEmpty(baseCells[i], baseNoData), yEmpty = IsEmpty(testCells[i], testNoData);
                const double x = baseCells[i] * baseScaling.scale + baseScaling.offset,
                             y = testCells[i] * testScaling.scale + testScaling.offset;
                if (xEmpty && yEmpty)
                    continue;
                if (xEmpty == yEmpty && (Same("Pixel_Value", x, y, x) || alike(x, y)))
                    continue;
                if (differing++ == 0) {
                    firstColumn = static_cast<int64_t>(i) % columns;
                    firstRow = top + static_cast<int64_t>(i) / columns;
                    // A side's 32-bit reals as such, with the digits that they hold.
                    const auto text = [&](double value, bool empty, const RasterShape& side,
                                          const ValueScaling& scaling) {
                        if (empty)
                            return String("NoData");
                        return Number(side.pixelType == PixelType::F32 && scaling.IsIdentity() ? RoundToSingle(value)
                                                                                               : value);
                    };
                    m_sink.Note(Format("Pixel Value: band {} first differs at column {}, row {}.", band + 1,
                                       firstColumn, firstRow));
                    if (!m_sink.Differ("Pixel Value", "Values are different", text(x, xEmpty, b, baseScaling),
                                       text(y, yEmpty, t, testScaling)))
                        return false;
                }
            }
        }
        if (differing > 0)
            m_sink.Note(
                Format("Pixel Value: {} in band {}.", Counted(differing, "cell differs", "cells differ"), band + 1));
    }
    return true;
}

void RasterPass::Dataset() {
    const std::unique_ptr<RasterStore> base = m_base.OpenStore();
    const std::unique_ptr<RasterStore> test = m_test.OpenStore();
    const int bands = std::min(m_base.BandCount(), m_test.BandCount());
    if (Asks("Colormap")) {
        for (int band = 0; band < bands; ++band) {
            const auto b = base->GetColormap(band), t = test->GetColormap(band);
            if (b == t)
                continue;
            // Of maps of as many entries, the first entry that differs.
            if (b && t && b->size() == t->size()) {
                const auto [x, y] = std::ranges::mismatch(*b, *t);
                const auto text = [](const ColormapEntry& entry) {
                    return Format("value {}: {}, {}, {}", entry.value, entry.red, entry.green, entry.blue);
                };
                if (!m_sink.Differ("Colormap", Format("Values are different in band {}", band + 1), text(*x), text(*y)))
                    return;
                continue;
            }
            const auto text = [](const std::optional<std::vector<ColormapEntry>>& map) {
                return map ? Format("{} entries", map->size()) : String("none");
            };
            if (!m_sink.Differ("Colormap", "Values are different", text(b), text(t)))
                return;
        }
    }
    if (Asks("Raster Attribute Table") && !AttributeTable(*base, *test))
        return;
    if (Asks("Statistics") && !Statistics())
        return;
    if (Asks("Metadata")) {
        const std::map<String, String> b = base->Metadata(), t = test->Metadata();
        if (!Differ("Metadata AREA_OR_POINT", CellsAre(b), CellsAre(t)))
            return;
        // What tells of the file that holds the raster, rather than of the raster, is left out.
        std::set<String> keys;
        for (const auto* items : {&b, &t}) {
            for (const auto& [key, value] : *items) {
                if (key != "AREA_OR_POINT" && !base->TellsOfItsFile(key) && !test->TellsOfItsFile(key))
                    keys.insert(key);
            }
        }
        for (const String& key : keys) {
            const auto bv = b.find(key), tv = t.find(key);
            const String bt = bv == b.end() ? "none" : bv->second, tt = tv == t.end() ? "none" : tv->second;
            if (!Differ(Format("Metadata {}", key), bt, tt))
                return;
        }
        // The unit that a band names its values in.
        for (int band = 0; band < bands; ++band) {
            const String bu = base->GetScaling(band).unit, tu = test->GetScaling(band).unit;
            if (!Differ(Format("Metadata unit of band {}", band + 1), bu.empty() ? "none" : bu,
                        tu.empty() ? "none" : tu))
                return;
        }
    }
    const RasterShape& b = m_base.Shape();
    const RasterShape& t = m_test.Shape();
    const auto yesNo = [](bool value) { return String(value ? "true" : "false"); };
    if (Asks("Pyramids Exist") && !Differ("Pyramids Exist", yesNo(b.overviews > 0), yesNo(t.overviews > 0)))
        return;
    if (Asks("Compression Type"))
        Differ("Compression Type", b.compression.empty() ? "None" : b.compression,
               t.compression.empty() ? "None" : t.compression);
}

bool RasterPass::AttributeTable(RasterStore& base, RasterStore& test) {
    for (int band = 0; band < std::min(m_base.BandCount(), m_test.BandCount()); ++band) {
        const auto b = base.GetAttributeTable(band), t = test.GetAttributeTable(band);
        if (!b && !t)
            continue;
        if (!b || !t || b->rows.size() != t->rows.size()) {
            const auto text = [](const auto& table) {
                return table ? Format("{} rows", table->rows.size()) : String("none");
            };
            if (!m_sink.Differ("Raster Attribute Table", "Values are different", text(b), text(t)))
                return false;
            continue;
        }
        // A table whose counts are all 0 keeps none, as the names of classes in an ENVI header.
        const auto counted = [](const RasterValueTable& table) {
            return std::ranges::any_of(table.rows, [](const RasterTableRow& row) { return row.count != 0; });
        };
        const bool counts = !Omits("Count") && counted(*b) && counted(*t);
        for (size_t row = 0; row < b->rows.size(); ++row) {
            const RasterTableRow &x = b->rows[row], &y = t->rows[row];
            if (!Omits("Value") && std::abs(x.value - y.value) > ToleranceOf("Value") &&
                !m_sink.Differ("Raster Attribute Table Value", Format("Row {} has a different value", row + 1),
                               Number(x.value), Number(y.value)))
                return false;
            if (counts && std::abs(static_cast<double>(x.count - y.count)) > ToleranceOf("Count") &&
                !m_sink.Differ("Raster Attribute Table Count", Format("Row {} has a different value", row + 1),
                               Format("{}", x.count), Format("{}", y.count)))
                return false;
        }
        if (!TableFields(*b, *t))
            return false;
    }
    return true;
}

bool RasterPass::TableFields(const RasterValueTable& b, const RasterValueTable& t) {
    // Colours are compared as the colormap. The field that names the classes pairs with the other's, whatever each
    // format calls it; the others by name.
    const auto compared = [&](const RasterTableField& field) {
        using Role = RasterTableField::Role;
        return (field.role == Role::Other || field.role == Role::Name) && !Omits(field.name);
    };
    const auto partnerIn = [&](const RasterValueTable& other, const RasterTableField& field) -> std::optional<size_t> {
        std::optional<size_t> byName;
        for (size_t i = 0; i < other.fields.size(); ++i) {
            const RasterTableField& candidate = other.fields[i];
            if (!compared(candidate))
                continue;
            if (field.role == RasterTableField::Role::Name && candidate.role == field.role)
                return i;
            if (!byName && EqualsNoCase(candidate.name, field.name))
                byName = i;
        }
        return byName;
    };
    const auto kindText = [](const RasterTableField& field) {
        return String(field.kind == Variant::Kind::Integer ? "LONG"
                      : field.kind == Variant::Kind::Real  ? "DOUBLE"
                                                           : "TEXT");
    };
    for (size_t i = 0; i < b.fields.size(); ++i) {
        const RasterTableField& field = b.fields[i];
        if (!compared(field))
            continue;
        const std::optional<size_t> other = partnerIn(t, field);
        if (!other) {
            if (!m_sink.Differ(Format("Raster Attribute Table Field {}", field.name), "Fields are different",
                               kindText(field), "missing"))
                return false;
            continue;
        }
        for (size_t row = 0; row < b.rows.size(); ++row) {
            const Variant &x = b.rows[row].others[i], &y = t.rows[row].others[*other];
            bool same = Compare(x, y) == 0;
            if (!same && x.IsNumber() && y.IsNumber())
                same = std::abs(*x.ToDouble() - *y.ToDouble()) <= ToleranceOf(field.name);
            if (!same && !m_sink.Differ(Format("Raster Attribute Table {}", field.name),
                                        Format("Row {} has a different value", row + 1), x.ToText(), y.ToText()))
                return false;
        }
    }
    for (const RasterTableField& field : t.fields) {
        if (compared(field) && !partnerIn(b, field) &&
            !m_sink.Differ(Format("Raster Attribute Table Field {}", field.name), "Fields are different", "missing",
                           kindText(field)))
            return false;
    }
    return true;
}

bool RasterPass::Statistics() {
    const auto statistics = [&](const RasterDataset& dataset) {
        std::vector<std::optional<BandStatistics>> bands;
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        bool missing = false;
        for (int band = 0; band < dataset.BandCount(); ++band) {
            bands.push_back(store->GetStatistics(band));
            missing |= !bands.back();
        }
        if (missing) {
            const std::vector<BandSummary> computed =
                ComputeStatistics(dataset, {.histogram = false}, m_options.poll ? m_options.poll : Poll([] {}));
            for (size_t band = 0; band < bands.size() && band < computed.size(); ++band) {
                if (!bands[band])
                    bands[band] = computed[band].statistics;
            }
        }
        return bands;
    };
    const auto b = statistics(m_base), t = statistics(m_test);
    for (size_t band = 0; band < std::min(b.size(), t.size()); ++band) {
        if (!b[band] || !t[band]) {
            if (b[band].has_value() != t[band].has_value() &&
                !m_sink.Differ("Statistics", Format("Band {} has statistics on one side only", band + 1),
                               b[band] ? "present" : "none", t[band] ? "present" : "none"))
                return false;
            continue;
        }
        const BandStatistics &x = *b[band], &y = *t[band];
        for (const auto& [name, keyword, bv, tv] :
             {std::tuple{"Statistics Minimum", "Statistics_Minimum", x.minimum, y.minimum},
              {"Statistics Maximum", "Statistics_Maximum", x.maximum, y.maximum},
              {"Statistics Mean", "Statistics_Mean", x.mean, y.mean},
              {"Statistics Standard Deviation", "Statistics_Standard_Deviation", x.standardDeviation,
               y.standardDeviation}}) {
            if (!SameAsKept(keyword, bv, tv, bv) &&
                !m_sink.Differ(name, "Values are different", Number(bv), Number(tv)))
                return false;
        }
    }
    return true;
}

void RasterPass::Geodatabase() {
    const RasterShape& b = m_base.Shape();
    const RasterShape& t = m_test.Shape();
    if (Asks("Cellsize") && !Differ("Cellsize", Format("{} {}", Number(b.grid.cellWidth), Number(b.grid.cellHeight)),
                                    Format("{} {}", Number(t.grid.cellWidth), Number(t.grid.cellHeight))))
        return;
    if (Asks("Compression") && !Differ("Compression", b.compression.empty() ? "None" : b.compression,
                                       t.compression.empty() ? "None" : t.compression))
        return;
    const auto origin = [](const RasterShape& shape) {
        return shape.overviews > 0 ? Format("{} {}", Number(shape.grid.left), Number(shape.grid.top)) : String("none");
    };
    if (Asks("Pyramid Origin") && !Differ("Pyramid Origin", origin(b), origin(t)))
        return;
    if (Asks("Pyramid Parameters") &&
        !Differ("Pyramid Parameters", Format("{} levels", b.overviews), Format("{} levels", t.overviews)))
        return;
    if (Asks("Tile Size"))
        Differ("Tile Size", Format("{} {}", b.blockColumns, b.blockRows), Format("{} {}", t.blockColumns, t.blockRows));
}

}  // namespace

void CompareRasters(const RasterDataset& base, const RasterDataset& test, const RasterCompareOptions& options,
                    CompareResults& results) {
    RasterPass(base, test, options, results).Raster();
}

void CompareRasterDatasets(const RasterDataset& base, const RasterDataset& test, const RasterCompareOptions& options,
                           CompareResults& results) {
    RasterPass(base, test, options, results).Dataset();
}

void CompareGeodatabaseRasters(const RasterDataset& base, const RasterDataset& test,
                               const RasterCompareOptions& options, CompareResults& results) {
    RasterPass(base, test, options, results).Geodatabase();
}

}  // namespace kessaline::compare

namespace kessaline::compare {

namespace {

bool AsksFor(const RasterCompareOptions& options, StringView property) {
    return std::ranges::any_of(options.properties,
                               [&](const String& name) { return EqualsNoCase(Trim(name), property); });
}

/// One side of a comparison of items: the table that lists them, how their rasters are referenced, and the items,
/// each with its name and a way to open its raster.
struct ItemList {
    TablePtr table;
    /// None where the kind of dataset always references its rasters.
    std::optional<bool> managed;
    SpatialReference rasterReference;
    std::vector<std::pair<String, std::function<RasterDataset()>>> items;
};

/// Pairs the items by name where `byName`, else in their order.
void SortItems(ItemList& list, bool byName) {
    if (byName)
        std::ranges::stable_sort(list.items, [](const auto& a, const auto& b) { return a.first < b.first; });
}

/// Schema and Attributes of the tables (but the omitted fields), IsManaged, Item Count, the references of the
/// rasters and of the shapes, then each pair of items by the raster and dataset properties; returns whether the
/// comparison goes on.
bool CompareItemLists(const ItemList& base, const ItemList& test, const StringArray& omitted, bool byName,
                      const RasterCompareOptions& options, FindingSink& sink) {
    const auto differ = [&](StringView property, const String& b, const String& t) {
        return b == t || sink.Differ(property, "Values are different", b, t);
    };
    const auto yesNo = [](bool value) { return String(value ? "true" : "false"); };
    CompareResults tables;
    const TableComparer comparer({base.table, {}}, {test.table, {}},
                                 {.omitFields = omitted,
                                  .continueCompare = options.continueCompare,
                                  .compareShapes = false,
                                  .poll = options.poll});
    if (AsksFor(options, "Schema"))
        comparer.CompareSchema(tables);
    if (AsksFor(options, "Attributes") && (options.continueCompare || !tables.HasDifferences()))
        comparer.CompareAttributes(tables);
    for (const Finding& finding : tables.Findings()) {
        if (!sink.Add(finding))
            return false;
    }
    if (AsksFor(options, "IsManaged") && base.managed && test.managed &&
        !differ("IsManaged", yesNo(*base.managed), yesNo(*test.managed)))
        return false;
    if (AsksFor(options, "Item Count") &&
        !differ("Item Count", Format("{}", base.items.size()), Format("{}", test.items.size())))
        return false;
    const SpatialReference& baseShapes = base.table->GetSpatialReference();
    const SpatialReference& testShapes = test.table->GetSpatialReference();
    for (const auto& [property, baseReference, testReference] :
         {std::tuple<StringView, const SpatialReference&, const SpatialReference&>{
              "Raster Column Spatial Reference", base.rasterReference, test.rasterReference},
          {"Feature Column Spatial Reference", baseShapes, testShapes}}) {
        if (!AsksFor(options, property) || baseReference.SameCoordinateSystem(testReference))
            continue;
        const auto [baseName, testName] = ReferenceNames(baseReference, testReference);
        if (!sink.Differ(property, "Values are different", baseName, testName))
            return false;
    }

    RasterCompareOptions itemOptions = options;
    itemOptions.continueCompare = true;
    // By name the lists are sorted, and an item that only one side has is a difference of its own.
    for (size_t i = 0, j = 0; i < base.items.size() && j < test.items.size(); ++i, ++j) {
        if (byName && base.items[i].first != test.items[j].first) {
            const bool onlyInBase = base.items[i].first < test.items[j].first;
            if (!sink.Differ("Item Name", "Values are different", onlyInBase ? base.items[i].first : "none",
                             onlyInBase ? "none" : test.items[j].first))
                return false;
            onlyInBase ? --j : --i;
            continue;
        }
        const auto& [baseName, openBase] = base.items[i];
        const auto& openTest = test.items[j].second;
        if (options.poll)
            options.poll();
        const RasterDataset b = openBase(), t = openTest();
        CompareResults item;
        CompareRasters(b, t, itemOptions, item);
        CompareRasterDatasets(b, t, itemOptions, item);
        for (const Finding& finding : item.Findings()) {
            if (!sink.Add({finding.kind, Format("Item {} {}", baseName, finding.text)}))
                return false;
        }
    }
    return true;
}

/// The items of a catalog, each written out under `scratch` where the catalog holds its rasters.
ItemList ItemsOf(const RasterCatalog& catalog, const TemporaryDirectory& scratch) {
    ItemList list{
        .table = catalog.TablePointer(), .managed = catalog.IsManaged(), .rasterReference = catalog.RasterReference()};
    const CursorPtr rows = catalog.GetTable().Search({.withShapes = false});
    Row row;
    while (rows->Next(row)) {
        const String name = catalog.NameField() ? row[*catalog.NameField()].ToText() : Format("{}", row.oid);
        list.items.emplace_back(name, [&catalog, &scratch, row] { return catalog.OpenItem(row, scratch); });
    }
    return list;
}

ItemList ItemsOf(const MosaicDataset& mosaic) {
    ItemList list{.table = mosaic.OpenTable(), .rasterReference = mosaic.Reference()};
    for (const MosaicItem& item : mosaic.Items())
        list.items.emplace_back(item.name, [&item] { return RasterDataset::Open(item.raster); });
    return list;
}

/// A side table of both mosaic datasets, shape by shape and value by value, rows paired by their ids; returns
/// whether the comparison goes on.
bool CompareMosaicTables(const MosaicDataset& base, const MosaicDataset& test, StringView suffix,
                         const RasterCompareOptions& options, FindingSink& sink) {
    CompareResults tables;
    TableComparer({base.OpenTable(suffix), {}}, {test.OpenTable(suffix), {}},
                  {.continueCompare = options.continueCompare, .poll = options.poll})
        .CompareAll(tables);
    for (const Finding& finding : tables.Findings()) {
        if (!sink.Add(finding))
            return false;
    }
    return true;
}

}  // namespace

void CompareRasterCatalogs(const RasterCatalog& base, const RasterCatalog& test, const RasterCompareOptions& options,
                           CompareResults& results) {
    FindingSink sink(results, options.continueCompare);
    StringArray omitted = options.omitFields;
    omitted.push_back(base.GetTable().GetFields()[base.RasterField()].name);
    // A managed item is written out to be read, under its name: each side has a folder of its own.
    const TemporaryDirectory baseScratch, testScratch;
    ItemList baseItems = ItemsOf(base, baseScratch), testItems = ItemsOf(test, testScratch);
    const bool byName = base.NameField() && test.NameField();
    SortItems(baseItems, byName);
    SortItems(testItems, byName);
    CompareItemLists(baseItems, testItems, omitted, byName, options, sink);
}

void CompareMosaicDatasets(const MosaicDataset& base, const MosaicDataset& test, const RasterCompareOptions& options,
                           CompareResults& results) {
    FindingSink sink(results, options.continueCompare);
    // Two mosaic datasets of the same rasters differ in these whatever they show; the rasters themselves are compared
    // item by item.
    StringArray omitted = options.omitFields;
    omitted.emplace_back("Raster");
    for (const StringView own : {"Name", "UriHash", "ItemTS"}) {
        if (std::ranges::none_of(omitted, [&](const String& field) { return ContainsNoCase(field, own); }))
            omitted.emplace_back(own);
    }
    ItemList baseItems = ItemsOf(base), testItems = ItemsOf(test);
    SortItems(baseItems, true);
    SortItems(testItems, true);
    if (!CompareItemLists(baseItems, testItems, omitted, true, options, sink))
        return;
    if (AsksFor(options, "Boundary") && !CompareMosaicTables(base, test, "_boundary", options, sink))
        return;
    if (AsksFor(options, "Seamline") && !CompareMosaicTables(base, test, "_seamlines", options, sink))
        return;
    const auto yesNo = [](bool value) { return String(value ? "true" : "false"); };
    const auto differ = [&](StringView property, bool b, bool t) {
        return b == t || sink.Differ(property, "Values are different", yesNo(b), yesNo(t));
    };
    if (AsksFor(options, "IsEmbedded") && !differ("IsEmbedded", !base.IsReferenced(), !test.IsReferenced()))
        return;
    const auto hasFunction = [](const MosaicDataset& mosaic) {
        return std::ranges::any_of(mosaic.Items(), [](const MosaicItem& item) { return IsFunctionText(item.raster); });
    };
    if (AsksFor(options, "HasFunction"))
        differ("HasFunction", hasFunction(base), hasFunction(test));
}

}  // namespace kessaline::compare

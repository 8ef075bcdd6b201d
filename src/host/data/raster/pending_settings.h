#pragma once

#include "host/data/raster/raster_store.h"

namespace kessaline {

/// A store of our own writing that keeps a new dataset's statistics, attribute tables, colormap, key properties and
/// the names and items of its bands until the cells are written, and then hands them to GDAL for the `.aux.xml` beside
/// the dataset.
class PendingSettingsStore : public RasterStore {
public:
    std::optional<BandStatistics> GetStatistics(int band) override { return Held(band).statistics; }
    std::optional<Histogram> GetHistogram(int band) override { return Held(band).histogram; }
    void SetStatistics(int band, const BandStatistics& statistics, const std::optional<Histogram>& histogram) override;
    /// Of the first band alone.
    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override;
    void SetColormap(int band, const std::vector<ColormapEntry>& entries) override;
    ValueScaling GetScaling(int band) override { return Held(band).scaling; }
    void SetScaling(int band, const ValueScaling& scaling) override { Held(band).scaling = scaling; }
    std::optional<RasterValueTable> GetAttributeTable(int band) override { return Held(band).table; }
    void SetAttributeTable(int band, const RasterValueTable& table) override { Held(band).table = table; }
    std::map<String, String> Metadata() override { return m_metadata; }
    void SetMetadata(const String& key, const String& value) override;
    String BandName(int band) override { return Held(band).name; }
    std::map<String, String> BandMetadata(int band) override { return Held(band).items; }
    void SetBandName(int band, const String& name) override { Held(band).name = name; }
    void SetBandMetadata(int band, const String& key, const String& value) override;
    void BuildOverviews(std::span<const int> factors, StringView resampling, StringView compression,
                        const Poll& poll) override;
    /// Our formats hold cells north up only.
    void SetGeoTransform(const GeoTransform& transform) override {
        RefuseTurnedCells(m_path, m_format, transform);
        RasterStore::SetGeoTransform(transform);
    }

protected:
    PendingSettingsStore(String path, int bands, const RasterFormat& format)
        : m_path(std::move(path)), m_bandCount(bands), m_format(format) {}

    void RequireBand(int band) const;
    /// Writes the colormap, if there is one, as "value red green blue" lines.
    void WriteColormapFile(const String& file) const;
    /// Opens the written dataset at `m_path` through GDAL and stores the rest there.
    void StoreTheRest() const;

    String m_path;

private:
    struct Settings {
        std::optional<BandStatistics> statistics;
        std::optional<Histogram> histogram;
        std::optional<RasterValueTable> table;
        ValueScaling scaling;
        String name;
        std::map<String, String> items;
    };
    Settings& Held(int band);

    int m_bandCount;
    const RasterFormat& m_format;
    std::map<int, Settings> m_bands;
    std::optional<std::vector<ColormapEntry>> m_colormap;
    std::map<String, String> m_metadata;
};

}  // namespace kessaline

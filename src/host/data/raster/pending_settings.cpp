/*
 * Gathers a new raster's descriptive settings in memory until its dataset can take them. The
 * setters fill a record for each band and the values of the whole dataset, and the getters answer
 * from these. Once the cells are written, a derived class calls `StoreTheRest`, which opens the
 * dataset and replays what was set. The colormap goes its own way, through `WriteColormapFile`.
 */
#include "host/data/raster/pending_settings.h"

#include "host/data/files/file.h"

namespace kessaline {

void PendingSettingsStore::RequireBand(int band) const {
    if (band < 0 || band >= m_bandCount)
        throw Error(Format("The raster {} has no band {}.", m_path, band + 1));
}

PendingSettingsStore::Settings& PendingSettingsStore::Held(int band) {
    // Makes an empty record at a band's first use, even by a getter, so a record in `m_bands` does
    // not mean that anything was set.
    RequireBand(band);
    return m_bands[band];
}

void PendingSettingsStore::SetStatistics(int band, const BandStatistics& statistics,
                                         const std::optional<Histogram>& histogram) {
    Held(band).statistics = statistics;
    Held(band).histogram = histogram;
}

// A later band that exists has no colormap, which is no error here, though setting one is.
std::optional<std::vector<ColormapEntry>> PendingSettingsStore::GetColormap(int band) {
    RequireBand(band);
    return band == 0 ? m_colormap : std::nullopt;
}

void PendingSettingsStore::SetColormap(int band, const std::vector<ColormapEntry>& entries) {
    RequireBand(band);
    if (band != 0)
        throw Error(Format("Only the first band of {} can have a colormap.", m_path), E_INVALIDARG);
    m_colormap = entries;
}

// An empty value takes the key back. Nothing has been stored yet, so forgetting it is enough.
void PendingSettingsStore::SetMetadata(const String& key, const String& value) {
    if (value.empty())
        m_metadata.erase(key);
    else
        m_metadata[key] = value;
}

void PendingSettingsStore::SetBandMetadata(int band, const String& key, const String& value) {
    if (value.empty())
        Held(band).items.erase(key);
    else
        Held(band).items[key] = value;
}

void PendingSettingsStore::BuildOverviews(std::span<const int>, StringView, StringView, const Poll&) {
    throw Error(Format("Pyramids of {} are built once it is written.", m_path), E_NOTIMPL);
}

void PendingSettingsStore::WriteColormapFile(const String& file) const {
    // An empty colormap leaves no file, just as none does.
    if (!m_colormap || m_colormap->empty())
        return;
    String text;
    for (const ColormapEntry& entry : *m_colormap)
        text += Format("{} {} {} {}\n", entry.value, entry.red, entry.green, entry.blue);
    File(file, File::Mode::Create).WriteAt(0, text);
}

void PendingSettingsStore::StoreTheRest() const {
    // Looks into the records rather than at their number, since merely asking about a band makes
    // one.
    const bool any = !m_metadata.empty() || std::ranges::any_of(m_bands, [](const auto& entry) {
        return entry.second.statistics || (entry.second.table && !entry.second.table->rows.empty()) ||
               !entry.second.scaling.IsNone() || !entry.second.name.empty() || !entry.second.items.empty();
    });
    if (!any)
        return;
    std::unique_ptr<RasterStore> store = Rasters().Open(m_path, false);
    for (const auto& [band, held] : m_bands) {
        // The histogram needs no test of its own: `SetStatistics` alone sets it, together with the
        // statistics.
        if (held.statistics)
            store->SetStatistics(band, *held.statistics, held.histogram);
        if (held.table && !held.table->rows.empty())
            store->SetAttributeTable(band, *held.table);
        if (!held.scaling.IsNone())
            store->SetScaling(band, held.scaling);
        if (!held.name.empty())
            store->SetBandName(band, held.name);
        for (const auto& [key, value] : held.items)
            store->SetBandMetadata(band, key, value);
    }
    for (const auto& [key, value] : m_metadata)
        store->SetMetadata(key, value);
    store->Close();
}

}  // namespace kessaline

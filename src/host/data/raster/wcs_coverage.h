#pragma once

// Coverages of web coverage services (WCS). An address names the service and, by its "coverage=" key, one of its
// coverages; the raster of a coverage is read from the service through GDAL's WCS driver, a window at a time.

#include <optional>

#include "host/data/files/http.h"
#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// A service address cut into what a connection needs: the address without its "coverage=" and "version=" parts and
/// without a login, ending in "?"; the protocol's version ("1.0.0" where none is given); the coverage asked for
/// (empty for none); and the login that it gives ("http://user:password@host/...").
struct WcsAddress {
    String base;
    String version;
    String coverage;
    std::optional<ServerLogin> login;
};

/// Cuts the address, with blanks around it removed. A "version=" takes all that follows it; a "coverage=" all that
/// follows it up to the version, less one "&" at its end. Neither counts at the very start of the text.
WcsAddress ParseWcsAddress(StringView text);
/// The address of a coverage of the service, with the login of the address.
String WcsCoverageAddress(const WcsAddress& address, StringView coverage);

/// The login of the last connection that listed a service's coverages, kept in memory only and shared by the whole
/// process: a connection to that service whose address gives none connects with it. A failed connection forgets it,
/// and so does this.
void ForgetWcsLogin();

/// One coverage that a service offers: the key by which an address names it, its name and its label.
struct WcsCoverageEntry {
    String key, name, label;
};

/// The coverages that the service lists in its capabilities. Throws where it cannot be reached or answers with no
/// capabilities.
std::vector<WcsCoverageEntry> ListWcsCoverages(const WcsAddress& address);

/// The coverage that the address asks for, by name, key or label without regard to case ("\" and "/" alike); the
/// first one where it asks for none. None where the service has no such coverage.
std::optional<WcsCoverageEntry> ChooseWcsCoverage(const std::vector<WcsCoverageEntry>& coverages,
                                                  const WcsAddress& address);

/// The text that stands for a coverage of a service where a raster is named, such as in a layer's source.
String WcsCoverageText(const WcsAddress& address, const String& key);
/// Whether a text is such a one.
bool IsWcsCoverageText(StringView text);
/// The raster of a coverage of that text, read from the service with the login that listed its coverages.
RasterDataset OpenWcsCoverage(StringView text);

/// A coverage that a text names, reached: the text that stands for it where a raster is named, the input as a tool
/// writes it back (the address of the coverage chosen, where the address named none; else the text as it was given),
/// and its raster.
struct WcsConnection {
    String source;
    String input;
    RasterDataset raster;
};

/// Whether a connection may take the login that the last one kept: another input connects with its own, or with none.
enum class WcsLogin { Kept, Forgotten };

/// Reaches the coverage that the address names, or the service's first one where it names none. Throws why it reaches
/// none: a service that cannot be reached, or that lacks the coverage.
WcsConnection ConnectWcsCoverage(const String& text, WcsLogin login);
/// The coverage that `source`, the source of a layer or a layer file given as `input`, stands for; none where it
/// stands for no coverage of a service.
std::optional<WcsConnection> ConnectWcsSource(const String& source, const String& input);

/// The name that a layer of the coverage at the address takes before its "_Layer": the coverage that it names, or "1"
/// where it names none. None where the text, in any case, holds no http:// or https://.
std::optional<String> WcsLayerBaseName(StringView text);

}  // namespace kessaline

#include "host/data/cad/dgn_design.h"

#include <fstream>

#include "host/data/cad/messages.h"
#include "platform/error.h"

namespace kessaline::cad {

bool IsOleStorage(StringView head) {
    return head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

void CheckDgnV7(const std::filesystem::path& path, StringView role) {
    std::ifstream file(path, std::ios::binary);
    char head[8] = {};
    if (!file || !file.read(head, sizeof head))
        throw Error(msg::DgnNotV7(path.string(), role));
    const StringView bytes(head, sizeof head);
    if (IsOleStorage(bytes))
        throw Error(msg::DgnV8(path.string(), role));
    // The first element of a V7 file is its control block, of type 9, 2D or 3D.
    const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if ((byte(0) != 0x08 && byte(0) != 0xC8) || byte(1) != 0x09 || byte(2) != 0xFE || byte(3) != 0x02)
        throw Error(msg::DgnNotV7(path.string(), role));
}

bool FitsUors(const DgnDesign& design, const Point3& point) {
    const double scale = static_cast<double>(design.subUnitsPerMaster) * design.uorsPerSubUnit;
    for (const double value :
         {point.x - design.globalOrigin.x, point.y - design.globalOrigin.y, point.z - design.globalOrigin.z})
        if (!(std::abs(value * scale) <= 2147483647.0))
            return false;
    return true;
}

}  // namespace kessaline::cad

/*
 * Gives each toolbox its published name and its fixed identifier, looked up at compile time or at
 * run time.
 */
#pragma once

#include "platform/guid.h"

namespace kessaline {

/// The toolbox that publishes a tool.
enum class Toolbox { DataManagement, Analysis, Conversion, Editing, Raster, Locators, Cartography };

struct ToolboxInfo {
    StringView name;
    Guid id;
};

constexpr ToolboxInfo InfoOf(Toolbox toolbox) {
    // The enumerator's number is the index, so the rows must keep the order of Toolbox: Raster is
    // 4 and takes the fifth row. A new enumerator needs its row at the same place.
    constexpr ToolboxInfo c_toolboxes[] = {
        {"Data Management", "4BA98DFB-1425-4B7B-B330-DC74606580FA"_guid},
        {"Analysis", "3D5470FD-33A4-4D44-ADA2-ABB2224DA89E"_guid},
        {"Conversion", "9D630A4D-74D1-416F-8C01-4AA7DDCFF0FA"_guid},
        {"Editing", "B4545BAD-BA2C-447A-A876-C350F6546FAF"_guid},
        {"Raster", "C033FAA1-BA35-4E36-A451-3EE348FDEBF3"_guid},
        {"Locators", "3A35F634-DF55-4BEB-A3D5-A7C09C939E3C"_guid},
        {"Cartography", "3DE7C1D5-19C6-4F13-9FD2-0A54240E76F5"_guid},
    };
    return c_toolboxes[static_cast<int>(toolbox)];
}

}  // namespace kessaline

#include "host/data/raster/functions/function_chain.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

/// Slope over Stretch over Slope over dem.tif, written compactly.
FunctionTemplate Chain() {
    return FunctionTemplate::Parse(R"({"function": "Slope", "arguments": {"ZFactor": 2, "Raster": {"function":
        "Stretch", "arguments": {"Raster": {"function": "Slope", "arguments": {"Raster": "dem.tif"}}}}}})");
}

/// The functions from the top down along the first inputs, and the raster at the bottom.
String Spine(const FunctionTemplate& chain) {
    String spine;
    const FunctionValue* value = nullptr;
    for (const RasterFunctionNode* node = &chain.Root(); node;) {
        spine += node->function + " > ";
        value = node->Find("Raster");
        node = value && value->kind == FunctionValue::Kind::Function ? value->function.get() : nullptr;
    }
    return spine + (value ? value->AsText() : String("?"));
}

TEST(FunctionChain, InsertGoesAbove) {
    const FunctionTemplate hillshade = FunctionTemplate::Parse(
        R"({"function": "Hillshade", "arguments": {"Raster": {"variable": "Raster"}, "Azimuth": 10}})");
    const FunctionTemplate rowRaster = FunctionTemplate::Parse(
        R"({"function": "Arithmetic", "arguments": {"Raster": {"variable": "Other"}, "Raster2": {"variable": "@ROW.raster"}}})");
    const std::tuple<StringView, const FunctionTemplate*, String> cases[] = {
        {"", &hillshade, "Hillshade > Slope > Stretch > Slope > dem.tif"},
        {"stretch", &hillshade, "Slope > Hillshade > Stretch > Slope > dem.tif"},
    };
    for (const auto& [location, functions, spine] : cases) {
        FunctionTemplate chain = Chain();
        const ChainEditResult result = EditChain(chain, ChainEdit::Insert, location, functions);
        EXPECT_EQ(result.changes, 1);
        EXPECT_EQ(Spine(chain), spine) << location;
    }
    // "@row.raster" is the insertion point where there is one, before any open variable.
    FunctionTemplate chain = Chain();
    EditChain(chain, ChainEdit::Insert, "Stretch", &rowRaster);
    const FunctionValue* inserted = chain.Root().Find("Raster");
    EXPECT_EQ(inserted->function->function, "Arithmetic");
    EXPECT_EQ(inserted->function->Find("Raster2")->function->function, "Stretch");
    EXPECT_EQ(inserted->function->Find("Raster")->kind, FunctionValue::Kind::Variable);
    // A name that no function has changes nothing.
    EXPECT_FALSE(EditChain(chain, ChainEdit::Insert, "Colormap", &hillshade).found);

    // REPLACE puts the template where the function stood, over its input; without a name, over the first raster.
    FunctionTemplate replaced = Chain();
    EditChain(replaced, ChainEdit::Replace, "Stretch", &hillshade);
    EXPECT_EQ(Spine(replaced), "Slope > Hillshade > Slope > dem.tif");
    EditChain(replaced, ChainEdit::Replace, "", &hillshade);
    EXPECT_EQ(Spine(replaced), "Hillshade > dem.tif");
    EXPECT_EQ(replaced.Root().Find("Azimuth")->number, 10);
    EXPECT_EQ(Spine(Chain()), "Slope > Stretch > Slope > dem.tif") << "the template and chain are copies";
}

TEST(FunctionChain, RemoveEndsWhenNothingChanges) {
    FunctionTemplate chain = Chain();
    ChainEditResult result = EditChain(chain, ChainEdit::Remove, "Slope", nullptr);
    EXPECT_EQ(result.changes, 2);
    EXPECT_EQ(Spine(chain), "Stretch > dem.tif");
    // The last function gives way to one that passes its raster through.
    result = EditChain(chain, ChainEdit::Remove, "", nullptr);
    EXPECT_EQ(Spine(chain), "Identity > dem.tif");
    // Which cannot itself go, and the edit ends saying so.
    result = EditChain(chain, ChainEdit::Remove, "Identity", nullptr);
    EXPECT_EQ(std::tuple(result.changes, result.stuck), std::tuple(0, String("Identity")));
    EXPECT_EQ(Spine(chain), "Identity > dem.tif");
    FunctionTemplate inputless = FunctionTemplate::Parse(R"({"function": "Stretch", "arguments": {"Min": 0}})");
    result = EditChain(inputless, ChainEdit::Remove, "Stretch", nullptr);
    EXPECT_EQ(std::tuple(result.changes, result.stuck), std::tuple(0, String("Stretch")));
}

}  // namespace
}  // namespace kessaline

/*
 * Puts every class in the process's registry through the same checks, so that a newly registered
 * class or tool is covered without a change here. Classes are created by id and must leave the
 * module unloadable; tools are also called with missing and wrong values, and their messages are
 * examined. The remaining tests look at single classes: how domains behave when cloned or
 * streamed, and which branch MergeBranch picks.
 */
#include <set>
#include <sstream>

#include "platform/class_registry.h"
#include "platform/persistence.h"
#include "server/parameter_domains.h"
#include "server/unknown.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using ObjectMap = ToolTest;

// Checks what a tool declares, before any value is set: names that differ by more than case, a
// label for each parameter, and dependencies that are indexes into the same list.
void ExpectSoundParameters(const ParameterList& parameters) {
    std::set<String, LessNoCase> names;
    for (const Parameter& parameter : parameters) {
        EXPECT_TRUE(names.insert(parameter.name).second) << parameter.name << " is declared twice";
        EXPECT_FALSE(parameter.label.text.empty()) << parameter.name;
        for (int dependency : parameter.dependencies)
            EXPECT_LT(dependency, std::ssize(parameters)) << parameter.name;
    }
}

TEST_F(ObjectMap, EveryClassKnowsItselfAndLeavesNoObjectBehind) {
    // Both sets live across the whole loop, so an id or a tool name used by two classes fails at
    // the second of them.
    std::set<Guid> ids;
    std::set<String, LessNoCase> toolNames;
    for (const ClassDescription& description : ClassRegistry::Process().Classes()) {
        SCOPED_TRACE(description.className);
        EXPECT_TRUE(ids.insert(description.classId).second);
        // The name is inserted only for tools, since the left side already settles the matter for
        // other classes.
        EXPECT_TRUE(!description.IsTool() || toolNames.insert(description.ToolName()).second);
        EXPECT_EQ(ClassRegistry::Process().Find(description.className), &description);
        {
            Guid id;
            EXPECT_EQ(AfCreateInstance<IClassID>(description.classId)->GetClassID(&id), S_OK);
            EXPECT_EQ(id, description.classId);
        }
        // Asked after each class rather than once at the end, so that a leaked object is reported
        // under the class that leaked it.
        EXPECT_TRUE(ClassRegistry::Process().CanUnloadNow());
    }
}

TEST_F(ObjectMap, EveryToolAnswersMissingAndWrongValuesWithFindings) {
    MakeFeatures("in_memory/points", "name TEXT", {{"POINT (1 2)", "a"}});
    MakeTable("in_memory/rows", "name TEXT", {{"a"}});
    for (const ClassDescription& description : ClassRegistry::Process().Classes()) {
        for (const char* text : {"", "nonsense", "-7", "in_memory/points", "in_memory/rows"}) {
            if (!description.IsTool())
                continue;
            SCOPED_TRACE(Format("{} with \"{}\"", description.className, text));
            ToolCall call(description.className, environment);
            ExpectSoundParameters(call.Parameters());
            EXPECT_FALSE(call.Info().summary.empty());
            bool needsValue = false;
            for (const Parameter& parameter : call.Parameters()) {
                // Has to be read before Set replaces the text: it notes whether some required
                // parameter comes without a default.
                needsValue |= parameter.type == ParameterType::Required && parameter.text.empty();
                if (parameter.type != ParameterType::Derived)
                    call.Set(parameter.name, text);
            }
            GPMessages messages;
            const bool valid = call.Validate(messages);
            // The answer and the messages must agree: a call is valid exactly when no error was
            // reported.
            EXPECT_EQ(valid, !messages.FirstError());
            // With the empty text, a tool that has a required parameter without a default must not
            // pass. The other texts may suit some tools, so nothing is demanded of them here.
            EXPECT_FALSE(valid && needsValue && !*text);
            for (const GPMessage& message : messages.All())
                EXPECT_NE(message.parameter, "") << message.text;
        }
    }
    EXPECT_TRUE(ClassRegistry::Process().CanUnloadNow());
}

TEST_F(ObjectMap, EveryToolRefusesANumberThatIsNoNumberAndSaysWhatOneLooksLike) {
    const String whole = DataType::Long.Name(), tileSize = DataType::TileSize.Name();
    // Cell sizes and distances are numbers too, with a unit or a raster besides; a tile size is two whole numbers.
    const std::set<String> numeric{DataType::Double.Name(), whole, DataType::CellSize.Name(),
                                   DataType::LinearUnit.Name(), tileSize};
    // Counts the calls, so that the test cannot pass by finding no numeric parameters to try.
    int tried = 0;
    for (const ClassDescription& description : ClassRegistry::Process().Classes()) {
        if (!description.IsTool())
            continue;
        // A copy of the list, which outlives the temporary call it is taken from.
        const ParameterList declared = ToolCall(description.className, environment).Parameters();
        for (const Parameter& parameter : declared) {
            const String& type = parameter.dataType.Name();
            if (parameter.type == ParameterType::Derived || !numeric.contains(type))
                continue;
            for (const char* text : {"abc", "1,000", "5,5 Meters", "1,000 1,000"}) {
                SCOPED_TRACE(Format("{} {} \"{}\"", description.className, parameter.name, text));
                // A new call for each text, so that no value or finding carries over from the one
                // before.
                ToolCall call(description.className, environment);
                call.Set(parameter.name, text);
                ++tried;
                GPMessages messages;
                EXPECT_FALSE(call.Validate(messages));
                // Only one parameter is given a value, so other required ones may be reported as
                // well; the error that counts is the one that names this parameter.
                const auto found = std::ranges::find_if(messages.All(), [&](const GPMessage& message) {
                    return message.parameter == parameter.name && message.type == MessageType::Error;
                });
                // Ends the test on failure, because the iterator is dereferenced below.
                ASSERT_NE(found, messages.All().end());
                // Keywords in place of numbers are listed instead, and a tool may tell the form in its own words.
                EXPECT_THAT(found->text, testing::HasSubstr(text));
                if (parameter.domain.Codes().empty() && found->id == 840) {
                    EXPECT_THAT(found->text,
                                testing::HasSubstr(type != whole && type != tileSize ? "A number is written in digits"
                                                                                     : "A whole number is written"));
                }
            }
        }
    }
    // Each parameter is tried with four texts, so more than 400 calls means at least 101 numeric
    // parameters.
    EXPECT_GT(tried, 400);
}

TEST_F(ObjectMap, DomainSwitchesAreClonedButNotStored) {
    MakeFeatures("in_memory/points", "", {{"POINT (1 2)"}});
    const auto domain =
        AfCreateInstance<IGPLayersAndTablesDomain>(ClassRegistry::Process().Find("GPLayersAndTablesDomain")->classId);
    // The switch makes the domain refuse a plain feature class, so accepting or refusing the
    // points shows whether a copy still has it.
    domain->Switches().layersAndViewsOnly = true;
    const Value points("points", DatasetValue{.element = Describe("in_memory/points")});

    Ref<IClone> clone;
    ASSERT_EQ(domain.As<IClone>()->Clone(&clone), S_OK);
    GPMessage message;
    // Clone carries the switch over, so the copy refuses the points.
    EXPECT_EQ(clone.As<IGPDomain>()->MemberValue(points, &message), S_FALSE);
    EXPECT_EQ(message.id, 825);
    EXPECT_EQ(message.text, "The value cannot be a feature class");
    // The copy made through a stream starts with the switch off and takes the same value.
    EXPECT_EQ(CloneObjectViaStream(domain.As<IUnknown>()).As<IGPDomain>()->MemberValue(points, &message), S_OK);

    // The length is given because the second byte is zero and would otherwise end the text after
    // one byte.
    std::stringstream laterVersion(String("\2\0", 2));
    EXPECT_EQ(domain.As<IPersistStream>()->Load(&laterVersion), E_FAIL);

    // The domain of address locators, made by its class, takes them and nothing else.
    ReplaceFile("streets.loc", R"({"locator": 1, "kind": "single"})");
    const auto locators =
        AfCreateInstance<IGPLocatorsDomain>(ClassRegistry::Process().Find("GPLocatorsDomain")->classId);
    EXPECT_EQ(locators.As<IGPDomain>()->MemberValue(Value("streets.loc"), &message), S_OK);
    EXPECT_EQ(locators.As<IGPDomain>()->MemberValue(Value("streets.gpkg"), &message), S_FALSE);
    EXPECT_EQ(message.id, 825);
    // What this domain accepts does survive the stream, unlike the switch above.
    EXPECT_EQ(
        CloneObjectViaStream(locators.As<IUnknown>()).As<IGPDomain>()->MemberValue(Value("streets.loc"), &message),
        S_OK);
}

TEST_F(ObjectMap, MergeBranchPassesOnTheFirstBranchThatHasRun) {
    MakeTable("in_memory/second", "id LONG", {});
    // Only the second table exists, so the first path is passed over although it is listed
    // earlier.
    EXPECT_EQ(Run("MergeBranch", {"in_memory/first;in_memory/second"}).Output("out_value"), "in_memory/second");
    // The quotes hold a value with a space together in the list and are not part of the result.
    EXPECT_EQ(Run("MergeBranch", {"'a b';c"}).Output("out_value"), "a b");
    EXPECT_EQ(Run("MergeBranch", {}).Output("out_value"), "");
}

}  // namespace
}  // namespace kessaline

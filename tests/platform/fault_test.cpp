/*
 * Provokes failures of the JSON reader and the standard library and checks the words they are
 * turned into. The first test carries each failure as an exception_ptr from where it is thrown to
 * CauseOf, which throws it again for CauseText. The second checks the whole message of
 * UnexpectedFailure, which for an internal fault also names the tool and the step it was at.
 */
#include "platform/fault.h"

#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace kessaline {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

/// What the JSON reader throws for `text`.
std::exception_ptr JsonFailure(StringView text) {
    // Malformed text fails in parse, and well-formed text without the member fails in at. A text
    // that has the member gives null, which CauseOf cannot take.
    try {
        (void)nlohmann::json::parse(text).at("name");
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Throwing the failure again and catching it by reference keeps its real type, by which CauseText
// can tell one library's exceptions from another's. The failure must not be null, which
// rethrow_exception does not allow.
String CauseOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return CauseText(error);
    }
}

TEST(Fault, ACauseOfAnotherLibraryIsToldInOurWords) {
    // Columns count from 1. The first text has 14 characters, so its end is at column 15. A
    // misplaced token is told at its last character: in the third text "name" with its quotes
    // covers columns 9 to 14, hence column 14.
    const struct {
        std::exception_ptr failure;
        String cause;
    } cases[] = {
        {JsonFailure(R"({"name": [1, 2)"), "it ends early, at line 1, column 15"},
        {JsonFailure("{\n\"name\" 1}"), "it is no well-formed JSON at line 2, column 8: a number stands where a colon "
                                        "belongs"},
        {JsonFailure(R"({"a": 1 "name": 2})"),
         "it is no well-formed JSON at line 1, column 14: a text in double quotes "
         "stands where a comma or } belongs"},
        {JsonFailure(R"({"name": tru})"),
         "it is no well-formed JSON at line 1, column 13: tru is no value: a value is a "
         "number, a text in double quotes, true, false, null, an object or a list"},
        {JsonFailure("{\"name\": \"a\tb\"}"),
         "it is no well-formed JSON at line 1, column 12: a text holds the control "
         "character U+0009, which JSON writes as \\u0009"},
        {JsonFailure(R"({"name": 1}  2)"),
         "it is no well-formed JSON at line 1, column 14: a number stands where the end "
         "of the text belongs"},
        {[] {
             // JsonFailure goes no further than finding the member, so a member of the wrong type
             // needs its own call that also converts the value.
             try {
                 (void)nlohmann::json::parse(R"({"name": 1})").at("name").get<std::string>();
             } catch (...) {
                 return std::current_exception();
             }
             return std::exception_ptr();
         }(),
         "a member holds a number where a text belongs"},
        {JsonFailure(R"({"other": 1})"), "it lacks the member \"name\""},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "status", "a/b", std::make_error_code(std::errc::too_many_symbolic_link_levels))),
         "a/b cannot be used (Too many levels of symbolic links)"},
        {std::make_exception_ptr(std::out_of_range("vector::_M_range_check: __n (which is 0) >= this->size()")),
         "an internal fault stopped the reading; please report it with the command that was run"},
        {std::make_exception_ptr(Error("Ours, as it stands.")), "Ours, as it stands."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CauseOf(c.failure), c.cause);
}

TEST(Fault, ARunThatStopsAtAnotherLibrarysFailureNamesTheToolAndWhatItWasDoing) {
    // The tool's name is not handed to UnexpectedFailure. It comes into the message through this
    // object, which lives until the test ends.
    const FaultingTool tool("Copy Raster");
    const std::out_of_range internal("vector::_M_range_check: __n (which is 0) >= this->size()");
    const Message fault = UnexpectedFailure(internal, "reading the parameter in_raster");
    EXPECT_TRUE(IsInternalFault(fault));
    EXPECT_THAT(fault.text, AllOf(HasSubstr("Copy Raster failed on an internal fault while reading the parameter "
                                            "in_raster. Please report it with the command that was run"),
                                  Not(HasSubstr("_M_range_check"))));

    // Ours pass as they are.
    const Message own{12, "x already exists."};
    EXPECT_EQ(UnexpectedFailure(Error(own)).text, own.text);
    EXPECT_FALSE(IsInternalFault(own));
    EXPECT_EQ(UnexpectedFailure(std::bad_alloc()).id, 426);
}

}  // namespace
}  // namespace kessaline

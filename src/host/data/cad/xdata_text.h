#pragma once

// The text that carries an entity's XDATA in the field "XDList": an XML document whose root is "CADXData", with one
// "CADRegApp" element per application holding an "ADE" flag and, per value, "DXFCode", "ColName" and "Value".
//
// Guarantees (each has a test of its name):
// - TextsRoundTrip: strings, 16- and 32-bit integers, reals and points come back from the text as they went in;
//   handles, binary chunks and the "{" "}" control strings are not carried.
// - ColumnsCountPerApplication: each kind of value is numbered within its application: SURVEY_XDStr,
//   SURVEY_XDStr_1, ...; the "name=value" strings of the application "ADE" are named by their name.
// - ForeignTextIsRefused: a text that is not such a document gives nothing, and says so.
// - ControlCharactersTravelInCaretNotation: a text value with a character that XML cannot hold is written with it in
//   the caret notation (`CaretEscaped`), so that the document is well-formed, and read back as it was.

#include "host/data/cad/drawing.h"
#include "platform/variant.h"

namespace kessaline::cad {

/// A text of XDATA in the caret notation of a drawing's values: a control character other than tab, line feed and
/// carriage return as a caret and the character 64 places on ("^K" for U+000B), and a caret that would read as such
/// as a caret and a space ("^ K" for "^K"). So it reads as the same text again, and in a "CADXData" document it is
/// XML that every reader takes, which such a character, even as a reference, is not.
String CaretEscaped(StringView text);
/// The text that `CaretEscaped` gives, or a value of a drawing in that notation ("^ " a caret), as it is; "^@", for
/// U+0000, which no text of the formats holds whole, stays as it stands.
String CaretUnescaped(StringView text);

/// Empty for no XDATA.
String XDataListText(std::span<const XData> xdata);
/// None when the text is not a "CADXData" document; applications without values are kept.
std::optional<std::vector<XData>> ParseXDataList(StringView text);

/// One value of a row's XData: its group code, the field it came from and the value.
struct XDataItem {
    int code = 1000;
    String column;
    Variant value;
};
/// The "CADXData" document of one application, escaped, without declaration or indentation. `ade` writes every value
/// as text under code 1000.
String WriteXDataDocument(StringView application, bool ade, std::span<const XDataItem> items);

/// "SURVEY_XDStr" for the counter 0, "SURVEY_XDStr_2" for 2.
String MakeXDataColumnName(StringView application, StringView kind, int counter);
/// Every character that is no letter or digit becomes "x" at the start and "_" elsewhere.
String MakeAlphanumericName(StringView text);

}  // namespace kessaline::cad

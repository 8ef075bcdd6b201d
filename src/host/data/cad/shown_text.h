#pragma once

// The text of a drawing's TEXT and MTEXT entities as the drawing shows it, without the codes that it is stored with.
//
// Guarantees (each has a test of its name):
// - MTextCodesAreShown: in an MTEXT, "\~" is a blank, "\P" (and "\X") a new line, and so is the column break "\N";
//   "\\", "\{" and "\}" are their own character, "\U+XXXX" its character, and "\M+nXXXX" the character of those two
//   bytes in the code page of big fonts that n numbers (1 Japanese, 2 traditional Chinese, 3 Korean, 4 Johab, 5
//   simplified Chinese); braces that group formatting vanish;
//   "\S" stacks show as "1/2". A caret stands as it is ("^I" too, and "^@", which stands for no character), but
//   "^ " is a caret, since writers guard a caret so; in a stack a caret divides the parts, with the blank after it.
// - FormattingIsDropped: the codes that change how the text looks and not what it says go with their arguments: fonts
//   ("\f", "\F") and paragraphs ("\p") up to their ";"; heights ("\H"), colours ("\C", "\c"), widths, tracking,
//   obliquing and alignment ("\W", "\T", "\Q", "\A") with their number and the ";" after it, which writers may
//   leave out ("\C1red" shows "red"); and the toggles of underline, overline and strike-through ("\L", "\l", "\O",
//   "\o", "\K", "\k").
// - PercentCodesAreShown: "%%d" is a degree sign, "%%p" a plus-minus sign, "%%c" a diameter sign, "%%%" a percent
//   sign and "%%nnn" the character of that code, in TEXT and MTEXT alike; the toggles "%%u", "%%o" and "%%k" of a
//   TEXT go.
// - ShownTextGoesBackAsContents: the contents that `MTextContentsOf` makes of a text show as that text, its line
//   breaks as "\P", and hold no line break or carriage return of their own.
// - OtherTextStandsAsItIs: a backslash before anything else, one at the end and a "\U+" without its four digits stay
//   as they are, and so do the texts of design files and of other entities.

#include "platform/string.h"

namespace kessaline::cad {

/// The shown text of an MTEXT's stored contents.
String ShownMTextContents(StringView contents);
/// The contents of an MTEXT that shows `shown`: its backslashes and braces marked as characters, its carets as "^ ",
/// its line breaks (CR LF, LF or CR) as "\P".
String MTextContentsOf(StringView shown);
/// `contents` with each line break (CR LF, LF or CR) as "\P", and its codes as they stand.
String WithMTextBreaks(StringView contents);
/// The shown text of a TEXT's, an ATTRIB's or an ATTDEF's stored value.
String ShownTextValue(StringView value);
/// The shown text of an entity of a drawing's "Annotation" class by its "Entity" and "DocType": an MTEXT's, a
/// TEXT's, an ATTRIB's and an ATTDEF's decoded as above, the rest, those of a design file and those of a class that
/// does not say which entity it holds as they are.
String ShownEntityText(StringView stored, StringView entity, StringView documentType);

}  // namespace kessaline::cad

/*
 * Checks opening PDF files, with and without passwords, and reading page boxes and viewports from
 * them. The fixture writes small files into a temporary folder, and Locked runs the same page
 * through qpdf to encrypt it. TryOpen reports an outcome as a status, while the PdfFile
 * constructor throws for a file it cannot open.
 */
#include <fstream>

#include <gtest/gtest.h>

// qpdf's headers read this macro as they are included, so it has to stand above them.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/pdf/pdf_file.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::pdf {
namespace {

/// One empty page of 200 by 100 points.
constexpr StringView c_page =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /CropBox [10 10 190 90] >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

class PdfFiles : public testing::Test {
protected:
    String Write(StringView name, StringView content) {
        const String path = (m_folder.Path() / String(name)).string();
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the path is returned. Binary mode keeps line ends as written.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    /// The page, locked with the user password "user" and the owner password "owner"; with `restricted`, the user
    /// may neither print nor copy.
    String Locked(StringView name, bool restricted) {
        const String plain = Write("plain.pdf", c_page);
        const String path = (m_folder.Path() / String(name)).string();
        QPDF qpdf;
        // The page text has no cross-reference table; qpdf rebuilds one and would print warnings
        // about it.
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(plain.c_str());
        QPDFWriter writer(qpdf, path.c_str());
        // Encryption has to be set before write(). The fourth argument permits copying and the
        // ninth sets the printing rights.
        writer.setR6EncryptionParameters("user", "owner", true, !restricted, true, true, true, true,
                                         restricted ? qpdf_r3p_none : qpdf_r3p_full, true);
        writer.write();
        return path;
    }

    TemporaryDirectory m_folder;
};

TEST_F(PdfFiles, PasswordsOpenInTheirPlaces) {
    const String locked = Locked("locked.pdf", true);
    // The first password may be the user's or the owner's. The second must grant full rights, so
    // on this restricted file "user" is refused there and "owner" opens it.
    const std::vector<std::tuple<StringView, StringView, OpenStatus>> cases = {
        {"user", "", OpenStatus::Opened},           {"owner", "", OpenStatus::Opened},
        {"", "owner", OpenStatus::Opened},          {"", "user", OpenStatus::PasswordRefused},
        {"wrong", "", OpenStatus::PasswordRefused}, {"", "", OpenStatus::PasswordRefused},
    };
    for (const auto& [first, second, status] : cases)
        EXPECT_EQ(PdfFile::TryOpen(locked, String(first), String(second)), status) << first << " " << second;
    // Where the user may print and copy, the user's password grants every right that rendering needs.
    EXPECT_EQ(PdfFile::TryOpen(Locked("open.pdf", false), "", "user"), OpenStatus::Opened);
    EXPECT_EQ(PdfFile(locked, "user").PageCount(), 1);
}

TEST_F(PdfFiles, WhatIsNoPdfOrCannotBeReadIsToldApart) {
    EXPECT_EQ(PdfFile::TryOpen(Write("text.pdf", "no PDF at all"), "", ""), OpenStatus::NotPdf);
    EXPECT_EQ(PdfFile::TryOpen(Write("plain.pdf", c_page), "", ""), OpenStatus::Opened);
    // The header marks this as a PDF, so the cut-off catalog counts as damage and not as NotPdf.
    EXPECT_EQ(PdfFile::TryOpen(Write("torn.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog"), "", ""), OpenStatus::Damaged);
    EXPECT_THROW(PdfFile(Write("torn2.pdf", "%PDF-1.4\n"), ""), Error);
}

TEST_F(PdfFiles, BoxesFallBackAsViewersDo) {
    const PdfFile file(Write("plain.pdf", c_page), "");
    // The order is media box, crop box, trim box, and pages count from 1.
    const std::array<PdfRectangle, 3> boxes = file.Boxes(1);
    EXPECT_EQ(boxes[0], (PdfRectangle{0, 0, 200, 100}));
    EXPECT_EQ(boxes[1], (PdfRectangle{10, 10, 190, 90}));
    // Without a trim box, the crop box is trimmed to.
    EXPECT_EQ(boxes[2], (PdfRectangle{10, 10, 190, 90}));
    EXPECT_FALSE(file.UsesOgcEncoding());
    EXPECT_TRUE(file.Viewports(1).empty());
}

TEST_F(PdfFiles, ViewportsThatAreNoDictionariesAreLeftOut) {
    String page(c_page);
    // Object 4 does not exist, so the array holds a null, a dangling reference and one real
    // dictionary; the last alone may come back.
    page.replace(page.find("/CropBox"), 0,
                 "/VP [null 4 0 R << /Measure << /Subtype /GEO /Bounds [0 0 0 1 1 1 1 0] >> /Name (map) >>] ");
    const std::vector<ViewportSource> viewports = PdfFile(Write("viewports.pdf", page), "").Viewports(1);
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0].name, "map");
}

}  // namespace
}  // namespace kessaline::pdf

// The frame exchanged with the plug-in and the server's parsed frame document.
#include <gtest/gtest.h>

#include <string>

#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"

// The chroma planes have half the luma size in each direction, rounded up: 7 x 5 pixels give 4 x 3
// chroma, so the image takes 35 + 2 * 12 = 59 bytes. The planes lie in one block with no gap, V
// ahead of U.
TEST(DllData, PlanesAreLumaThenVThenU) {
    struct Case {
        int w, h, cw, ch;
    } cases[] = {{640, 480, 320, 240}, {7, 5, 4, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        DllData f(c.w, c.h);
        EXPECT_EQ(f.GetChromaWidth(), c.cw);
        EXPECT_EQ(f.GetChromaHeight(), c.ch);
        const size_t luma = size_t(c.w) * c.h, chroma = size_t(c.cw) * c.ch;
        EXPECT_EQ(f.GetImageSize(), luma + 2 * chroma) << c.w << "x" << c.h;
        // An empty frame has no planes to compare, and its pointers are null rather than pointing
        // at zero bytes.
        if (luma == 0) {
            EXPECT_EQ(f.GetImage(), nullptr);
            EXPECT_EQ(f.GetPlaneV(), nullptr);
            continue;
        }
        EXPECT_EQ(f.GetPlaneV(), f.GetImage() + luma);
        EXPECT_EQ(f.GetPlaneU(), f.GetImage() + luma + chroma);
        // ASSERT stops at the first byte that is not zero; EXPECT would report every one.
        for (size_t i = 0; i < f.GetImageSize(); ++i) ASSERT_EQ(f.GetImage()[i], 0);
    }
    DllData f(4, 4);
    // A refused size must leave the old frame usable, so the width is checked afterwards.
    EXPECT_FALSE(f.Resize(-1, 4));
    EXPECT_EQ(f.GetWidth(), 4);
    EXPECT_TRUE(f.Resize(6, 2));
    // 6 x 2 pixels have 3 x 1 chroma: 12 + 2 * 3 = 18 bytes.
    EXPECT_EQ(f.GetImageSize(), 12u + 2 * 3);
    // A constructor cannot return false, so a negative size gives an empty frame instead.
    DllData negative(-5, 3);
    EXPECT_EQ(negative.GetImageSize(), 0u);
    // The value does not fit in 32 bits, so a narrowing anywhere on the way would change it.
    f.SetTime(123456789012345LL);
    EXPECT_EQ(f.GetTime(), 123456789012345LL);
}

// SetXML starts the text afresh and AppendXML adds to its end. Null adds nothing when appended and
// empties the text when set.
TEST(DllData, FrameTextReplacesAndGrows) {
    DllData f(2, 2);
    f.SetXML("<frame");
    f.AppendXML(">");
    f.AppendXML(nullptr);
    std::string big(100000, 'o');
    f.AppendXML(big.c_str());
    f.AppendXML("</frame>");
    // 7 is the length of "<frame>", built from two pieces, and 8 that of "</frame>". The null
    // append in between counts for nothing.
    EXPECT_EQ(f.GetXMLLength(), 7 + big.size() + 8);
    EXPECT_GE(f.GetXMLCapacity(), f.GetXMLLength());
    EXPECT_EQ(std::string(f.GetXML()).substr(0, 7), "<frame>");
    f.SetXML(nullptr);
    EXPECT_STREQ(f.GetXML(), "");
    EXPECT_EQ(f.GetXMLLength(), 0u);
}

// Items are kept in call order across all kinds, so the rectangle is item 1 and the first text
// item 2.
TEST(DllData, DecorationsRecordEveryDrawingInOrder) {
    DllData f(2, 2);
    CDecorationInfo* d = f.GetDecorationInfo();
    d->AddLine(1, 2, 3, 4, 0x00ff00, 1);
    // The ends of the signed 16-bit range must come back unchanged.
    d->AddRect(-5, 0, 32767, -32768, 0xffff00, 3);
    d->AddText("12-3", 10, 70, 0xff00ff00, 0xff000000);
    // Null text still makes an item, with an empty string, so four calls give four items.
    d->AddText(nullptr, 0, 0, 0, 0);
    ASSERT_EQ(d->GetItems().size(), 4u);
    EXPECT_EQ(d->Count(CDecorationInfo::Kind::Line), 1u);
    EXPECT_EQ(d->Count(CDecorationInfo::Kind::Rect), 1u);
    EXPECT_EQ(d->Count(CDecorationInfo::Kind::Text), 2u);
    const auto& r = d->GetItems()[1];
    EXPECT_EQ(r.kind, CDecorationInfo::Kind::Rect);
    EXPECT_EQ(r.x1, -5);
    EXPECT_EQ(r.x2, 32767);
    EXPECT_EQ(r.y2, -32768);
    EXPECT_EQ(r.colour, 0xffff00u);
    EXPECT_EQ(r.width, 3);
    const auto& t = d->GetItems()[2];
    EXPECT_EQ(t.text, "12-3");
    EXPECT_EQ(t.x1, 10);
    EXPECT_EQ(t.y1, 70);
    EXPECT_EQ(t.background, 0xff000000u);
    EXPECT_EQ(d->GetItems()[3].text, "");
    d->Clear();
    EXPECT_TRUE(d->GetItems().empty());
}

// The attribute must be exactly "1" on the root: "11" and " 1" give 0, so the text is compared and
// not read as a number. In a malformed document the flag is 0 even where the attribute says 1.
TEST(CFrameXML, CameraObstructionOnlyForTheFlagOne) {
    struct Case {
        const char* xml;
        int obs;
        bool valid;
    } cases[] = {
        {"<frame cameraobstructed='1'></frame>", 1, true},
        {"<frame contrast='3' brightness='-92' cameraobstructed='1'><object id='4'/></frame>", 1, true},
        {"<frame cameraobstructed=\"1\"/>", 1, true},
        {"<frame></frame>", 0, true},
        {"<frame cameraobstructed='0'></frame>", 0, true},
        {"<frame cameraobstructed='11'></frame>", 0, true},
        {"<frame cameraobstructed=' 1'></frame>", 0, true},
        {"<frame><delete id='-1'/></frame>", 0, true},
        {"<frame><object cameraobstructed='1'/></frame>", 0, true},  // not on the root
        {"<notframe cameraobstructed='1'/>", 0, false},
        {"<frame cameraobstructed='1'>", 0, false},  // malformed: not closed
        {"<frame cameraobstructed='1></frame>", 0, false},
        {"cameraobstructed='1'", 0, false},
        {"", 0, false},
        {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        CFrameXML f(c.xml, 42);
        EXPECT_EQ(f.GetCameraObs(), c.obs) << (c.xml ? c.xml : "null");
        EXPECT_EQ(f.IsValid(), c.valid) << (c.xml ? c.xml : "null");
        // The time comes from the caller and is kept even when the text is null or malformed.
        EXPECT_EQ(f.GetUtc(), 42);
    }
    const char text[] = "<frame cameraobstructed='1'/>garbage";
    // 29 is the length of the element alone. Reading on to the terminator would take in the
    // trailing text.
    CFrameXML cut(text, 29, 7);  // only the element, as the server passes a length
    EXPECT_EQ(cut.GetCameraObs(), 1);
    CFrameXML attrs("<frame contrast='3' brightness='-92'/>");
    EXPECT_STREQ(attrs.GetAttribute("brightness"), "-92");
    // Null tells a missing attribute from one that is present but empty.
    EXPECT_EQ(attrs.GetAttribute("missing"), nullptr);
    EXPECT_EQ(attrs.GetUtc(), 0);
}

/*
 * Checks how the status bar lays out its panels, keeps their texts, styles and widths, and hands
 * panels to a drawing handler. Panels are addressed by the index addPanel returns, counted from 0.
 * An index without a panel gives a null rectangle or an empty text, and setting its text does
 * nothing.
 */
#include "platform/ui/statusbar.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(StatusBar, PanelsLieSideBySideAndTheLastReachesTheEnd)
{
    ui::StatusBar bar;
    bar.resize(500, 20);
    EXPECT_EQ(bar.addPanel(130, " "), 0);
    EXPECT_EQ(bar.addPanel(130), 1);
    EXPECT_EQ(bar.addPanel(10), 2);
    EXPECT_EQ(bar.panelRect(0).left(), 1);  // inside a one-pixel frame
    // 130 less one frame pixel on each side.
    EXPECT_EQ(bar.panelRect(0).width(), 128);
    EXPECT_GT(bar.panelRect(1).left(), bar.panelRect(0).right());
    // Added with width 10, yet it stretches: the last column is 499, less one for the frame.
    EXPECT_EQ(bar.panelRect(2).right(), 498);
    EXPECT_TRUE(bar.panelRect(3).isNull());
    EXPECT_TRUE(bar.panelRect(-1).isNull());
}

TEST(StatusBar, TextsStylesAndBadIndexes)
{
    ui::StatusBar bar;
    bar.addPanel(50, "a");
    bar.setPanelText(0, "b");
    bar.setPanelText(7, "ignored");
    EXPECT_EQ(bar.panelText(0), "b");
    EXPECT_EQ(bar.panelText(7), "");
    EXPECT_EQ(bar.panelStyle(0), ui::PanelStyle::Text);
    bar.setPanelStyle(0, ui::PanelStyle::OwnerDraw);
    EXPECT_EQ(bar.panelStyle(0), ui::PanelStyle::OwnerDraw);
    // A negative width is held to 0.
    bar.setPanelWidth(0, -5);
    EXPECT_EQ(bar.panelWidth(0), 0);
}

TEST(StatusBar, OnlyOwnerDrawnPanelsCallTheHandler)
{
    ui::StatusBar bar;
    bar.resize(300, 20);
    bar.addPanel(100, "left");
    bar.addPanel(100, "right");
    std::vector<std::pair<int, QRect>> calls;
    bar.setOnDrawPanel([&](ui::StatusBar&, int index, const QRect& r, QPainter& p) {
        calls.emplace_back(index, r);
        p.fillRect(QRect(r.left(), r.top(), 37, r.height()), QColor(128, 128, 128));
    });
    QImage image(300, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    bar.render(&image);
    EXPECT_TRUE(calls.empty());
    bar.setPanelStyle(1, ui::PanelStyle::OwnerDraw);
    bar.render(&image);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 1);
    EXPECT_EQ(calls[0].second, bar.panelRect(1));
    const QRect r = bar.panelRect(1);
    // The handler fills 37 pixels, so offset 10 is grey and 60 is not.
    EXPECT_EQ(image.pixel(r.left() + 10, r.center().y()), qRgb(128, 128, 128));
    EXPECT_NE(image.pixel(r.left() + 60, r.center().y()), qRgb(128, 128, 128));
}

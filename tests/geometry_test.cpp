/*
 * Checks how a chart's output size, distances and scale follow from its corners and image size,
 * and which proportions are refused. plan_output_size makes a ChartGeometry; check_stretch then
 * returns, or ends the process with status 1 and a message, so refusals are tested as exits.
 * measure_chart adds distances and scale to a geometry already planned. The Mercator ordinate and
 * its inverse are checked on their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry/chart_geometry.h"
#include "geometry/mercator.h"

namespace {

PaletteImage image_of(uint32_t widthin, uint32_t heightin)
{
    PaletteImage image;
    image.widthin = widthin;
    image.heightin = heightin;
    return image;
}

const ChartCorners brittany = {48, -5, 47, -4};

struct SizeCase {
    uint32_t widthin, heightin;
    uint32_t widthout, heightout;
    bool passes;
};

TEST(ChartGeometry, WorkedExampleSizesAndTolerance)
{
    // Here one degree each way is about 1.4757 times as high as wide in Mercator. So 1480 rows
    // call for 1480 / 1.4757 = 1003 columns, and 1000 columns for 1476 rows, not 1400. A stretch
    // of 1.6 percent passes; 5.4 and 8.4 percent are refused.
    const SizeCase cases[] = {
        {1000, 1480, 1003, 1480, true},
        {1000, 1500, 1016, 1499, true},
        {1000, 1400, 1000, 1476, false},
        {1000, 1600, 1084, 1600, false},
    };
    for (const SizeCase& c : cases) {
        const PaletteImage image = image_of(c.widthin, c.heightin);
        const ChartGeometry geometry = plan_output_size(brittany, image);
        EXPECT_EQ(geometry.widthout, c.widthout) << c.heightin;
        EXPECT_EQ(geometry.heightout, c.heightout) << c.heightin;
        if (c.passes) {
            check_stretch(image, geometry); // returns
        } else {
            const std::string message = "ERROR - size of image is not correct\n\tExtend widthin " +
                                        std::to_string(c.widthin) + " heightin " + std::to_string(c.heightin) +
                                        " to widthout " + std::to_string(c.widthout) + " heightout " +
                                        std::to_string(c.heightout) + "\n";
            // EXPECT_EXIT makes the call in a child process, so its exit does not end the tests,
            // and StrEq compares the whole of its error output.
            EXPECT_EXIT(check_stretch(image, geometry), testing::ExitedWithCode(1), testing::StrEq(message));
        }
    }
}

TEST(ChartGeometry, WorkedExampleDistancesAndScale)
{
    ChartGeometry geometry = plan_output_size(brittany, image_of(1000, 1480));
    // The planned size must come first: 40.54 miles of 1852 m over 1003 output columns, not the
    // 1000 input ones, give 74.85 m a pixel. The scale is 10000 times the pixel height, 111120 /
    // 1480 = 75.0811 m.
    measure_chart(brittany, geometry);
    EXPECT_NEAR(geometry.dx_nm, 40.54, 0.005);
    EXPECT_NEAR(geometry.dy_nm, 60.00, 0.005);
    EXPECT_NEAR(geometry.dx_m, 74.85, 0.005);
    EXPECT_NEAR(geometry.dy_m, 75.08, 0.005);
    EXPECT_EQ(geometry.scale, 750811);
}

TEST(ChartGeometry, SwappedCornersGiveTheSameSizes)
{
    const PaletteImage image = image_of(1000, 1500);
    const ChartGeometry a = plan_output_size(brittany, image);
    const ChartGeometry b = plan_output_size({47, -4, 48, -5}, image);
    EXPECT_EQ(a.widthout, b.widthout);
    EXPECT_EQ(a.heightout, b.heightout);
}

TEST(ChartGeometry, OneDegreeOfLatitudeIsSixtyMiles)
{
    for (double lat : {-80.0, -30.0, 0.0, 12.5, 47.0, 84.0})
        EXPECT_NEAR(distance_nm(lat + 1, 7, lat, 7), 60.0, 1e-9) << lat;
}

TEST(ChartGeometry, MercatorOrdinateIsOddAndZeroAtTheEquator)
{
    EXPECT_NEAR(mercator_y(0), 0, 1e-15);
    EXPECT_NEAR(mercator_y(45), -mercator_y(-45), 1e-15);
    EXPECT_GT(mercator_y(60) - mercator_y(59), mercator_y(1) - mercator_y(0));
}

TEST(ChartGeometry, ZeroExtentKeepsTheInputSizeAndFails)
{
    // Equal latitudes, equal longitudes, then both. The planned size equals the input size, so the
    // refusal has to come from the extent and not from comparing sizes.
    const ChartCorners cases[] = {{47, -5, 47, -4}, {48, -5, 47, -5}, {47, -5, 47, -5}};
    for (const ChartCorners& corners : cases) {
        const PaletteImage image = image_of(300, 200);
        const ChartGeometry geometry = plan_output_size(corners, image);
        EXPECT_EQ(geometry.widthout, 300u);
        EXPECT_EQ(geometry.heightout, 200u);
        EXPECT_EXIT(check_stretch(image, geometry), testing::ExitedWithCode(1),
                    testing::StrEq("ERROR - size of image is not correct\n\tExtend widthin 300 heightin 200 "
                                   "to widthout 300 heightout 200\n"));
    }
}

TEST(ChartGeometry, ChartsBeyondSixteenBitsAreRefused)
{
    // Proportions within the tolerance, but the planned width passes 65535.
    const PaletteImage image = image_of(65000, 65000);
    // At 1.02 degrees by 1, 65000 rows need over 66000 columns, a stretch of less than 3 percent.
    const ChartCorners corners = {1, 0, 0, 1.0 * 1.02};
    const ChartGeometry geometry = plan_output_size(corners, image);
    ASSERT_GT(geometry.widthout, 65535u);
    EXPECT_EXIT(check_stretch(image, geometry), testing::ExitedWithCode(1),
                testing::StartsWith("ERROR - Chart too large for BSB format (widthout="));
}

TEST(ChartGeometry, ExtremeProportionsHaveWellDefinedSizes)
{
    const PaletteImage image = image_of(1000, 1000);
    // The tiny longitude extent sends the height beyond 32 bits. It is held at UINT32_MAX, because
    // converting a double that is too large to an integer is undefined.
    const ChartGeometry geometry = plan_output_size({85.9, 0, -85.9, 1e-300}, image);
    EXPECT_EQ(geometry.widthout, 1000u);
    EXPECT_EQ(geometry.heightout, UINT32_MAX);
}

// Corners with lon0 east of lon1 are read eastwards across 180 only where
// the extent between them is refused and the one across 180 fits: Fiji's
// 177 E to 177 W is a chart 6 degrees wide, measured as the same chart on
// either side of Greenwich is.
TEST(ChartGeometry, ChartsAcrossTheAntimeridianAreReadEastwards)
{
    const PaletteImage image = image_of(150, 78);
    // Read directly, 177 to -177 spans 354 degrees; across 180 it spans 6, which suits 150 by 78
    // pixels.
    ChartGeometry fiji = plan_output_size({-16, 177, -19, -177}, image);
    ChartGeometry greenwich = plan_output_size({-16, -3, -19, 3}, image);
    EXPECT_TRUE(fiji.eastward);
    EXPECT_FALSE(greenwich.eastward);
    EXPECT_NEAR(fiji.dlon, 6 * pi / 180, 1e-12);
    EXPECT_EQ(fiji.widthout, greenwich.widthout);
    EXPECT_EQ(fiji.heightout, greenwich.heightout);
    check_stretch(image, fiji); // returns
    measure_chart({-16, 177, -19, -177}, fiji);
    measure_chart({-16, -3, -19, 3}, greenwich);
    EXPECT_NEAR(fiji.dx_nm, greenwich.dx_nm, 1e-9);
    EXPECT_NEAR(fiji.dx_nm, 343.32, 0.005);
    EXPECT_EQ(fiji.dy_nm, greenwich.dy_nm);
    EXPECT_EQ(fiji.scale, greenwich.scale);

    // A mirrored chart that fits as it is stays one; typed west to east the
    // long way round, or fitting neither way, the corners are refused.
    EXPECT_FALSE(plan_output_size({-16, 3, -19, -3}, image).eastward);
    EXPECT_NEAR(plan_output_size({-16, 3, -19, -3}, image).dlon, 6 * pi / 180, 1e-12);
    const ChartGeometry westwards = plan_output_size({-16, -177, -19, 177}, image);
    EXPECT_FALSE(westwards.eastward);
    EXPECT_FALSE(stretch_fits(image, westwards.dlon, westwards.dy));
    // From 170 to -177 is 13 degrees across 180 and 347 the other way, and the image fits neither.
    const ChartGeometry neither = plan_output_size({-16, 170, -19, -177}, image);
    EXPECT_FALSE(neither.eastward);
    EXPECT_FALSE(stretch_fits(image, neither.dlon, neither.dy));
}

TEST(ChartGeometry, MercatorLatitudeGivesBackTheOrdinate)
{
    for (double lat = -85; lat <= 85; lat += 0.5)
        EXPECT_NEAR(mercator_latitude(mercator_y(lat)), lat, 1e-12) << lat;
    EXPECT_NEAR(mercator_latitude(0), 0, 1e-12);
    // Ordinates beyond any chart stop just short of the pole, where the ordinate is infinite.
    EXPECT_EQ(mercator_latitude(1e6), 89.999);
    EXPECT_EQ(mercator_latitude(-1e6), -89.999);
}

} // namespace

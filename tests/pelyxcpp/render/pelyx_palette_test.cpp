/*
 * Compares palette tables entry by entry with reference colours: 256 entries of red, green, blue
 * and alpha bytes, which setPalette fills for a type number. Two static functions translate
 * between numbers and names, and the constructor joins both steps by looking up a name and filling
 * the table. Type 0 stands apart, since it fills nothing and is also the answer for an unknown
 * name. Alpha is mostly tested apart from colour, because types 3 to 13 share one ramp.
 */
#include "pelyxcpp/render/pelyx_palette.h"

#include <gtest/gtest.h>
#include <string.h>

#include <array>

using namespace PelyxCpp;

namespace {

struct Entry {
  int index, r, g, b;
};

// Widens the bytes to int, to compare with the int rows and print as numbers. i is not checked and
// must be 0 to 255.
std::array<int, 4> At(const unsigned char* table, int i) {
  return {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
}

std::array<int, 3> Rgb(const unsigned char* table, int i) {
  return {table[4 * i], table[4 * i + 1], table[4 * i + 2]};
}

}  // namespace

TEST(PaletteTest, TypesByNameInAnyCase) {
  // The last three rows all expect 0, so the type alone does not tell an empty or unknown name
  // from UserDefined.
  const struct {
    const char* name;
    int type;
  } cases[] = {{"gray", 1},  {"GRAY", 1},   {"Gray", 1},   {"hot1", 7}, {"HOT1", 7},
               {"LUT16", 13}, {"lut16", 13}, {"lUt16", 13}, {"Hsl", 2},  {"SmoothRich", 12},
               {"", 0},       {"Rainbow", 0}, {"UserDefined", 0}};
  for (const auto& c : cases) EXPECT_EQ(Palette::getType(c.name), c.type) << c.name;
}

TEST(PaletteTest, DescriptionsNameTheTypes) {
  const char* const names[] = {"UserDefined", "Gray", "Hsl", "Banded", "BGRY", "BRY", "Gamma",
                               "Hot1", "Hot2", "Ice", "LightHues", "Rich", "SmoothRich", "Lut16"};
  for (int type = 0; type < 14; type++) {
    EXPECT_EQ(Palette::getDescription(type), names[type]);
    EXPECT_EQ(Palette::getType(names[type]), type);
  }
  EXPECT_EQ(Palette::getDescription(14), "");
  EXPECT_EQ(Palette::getDescription(-1), "");
}

TEST(PaletteTest, UserDefinedLeavesTheTable) {
  Palette palette("Hot1");
  unsigned char before[sizeof(palette.table)];
  memcpy(before, palette.table, sizeof(before));
  // setPalette is handed the table alone and cannot reach palette.type, so the 7 of Hot1 stays.
  // Code that changes a palette's type has to set the field itself.
  Palette::setPalette(palette.table, 0);
  EXPECT_EQ(memcmp(before, palette.table, sizeof(before)), 0);
  EXPECT_EQ(palette.type, 7);
}

TEST(PaletteTest, GrayRampAlsoForUnknownTypes) {
  for (int type : {1, 99, -5, 14}) {
    unsigned char table[256 * 4];
    // 7 occurs in none of the expected rows, so an entry that setPalette left unwritten cannot
    // pass by chance.
    memset(table, 7, sizeof(table));
    Palette::setPalette(table, type);
    // Alpha is i * i / 255 rounded down: 192 * 192 / 255 is 144.56 and gives 144. The numbers 99,
    // -5 and 14 name no type and fall back to this ramp.
    const struct {
      int index, alpha;
    } rows[] = {{0, 0}, {16, 1}, {64, 16}, {128, 64}, {192, 144}, {255, 255}};
    for (const auto& row : rows)
      EXPECT_EQ(At(table, row.index), (std::array<int, 4>{row.index, row.index, row.index,
                                                           row.alpha}))
          << "type " << type << " entry " << row.index;
  }
}

TEST(PaletteTest, HslHueCircleInSinglePrecision) {
  // The hue makes one full turn over the table, so red stands at both ends. In the first sixth
  // green climbs by 6 an entry, 21 giving 126 and 42 giving 252; entry 43 is in the next sixth,
  // where red falls.
  Palette hsl("Hsl");
  // 11 and 45 come out so only when i / 255 is divided in single precision.
  const Entry rows[] = {{0, 255, 0, 0},     {11, 255, 66, 0},   {21, 255, 126, 0},
                        {42, 255, 252, 0},  {43, 251, 255, 0},  {45, 239, 255, 0},
                        {85, 0, 255, 0},    {128, 0, 251, 255}, {170, 0, 0, 255},
                        {213, 255, 0, 251}, {255, 255, 0, 0}};
  for (const Entry& row : rows)
    EXPECT_EQ(Rgb(hsl.table, row.index), (std::array<int, 3>{row.r, row.g, row.b}))
        << "entry " << row.index;
  for (int i = 0; i < 256; i++) EXPECT_EQ(hsl.table[4 * i + 3], 255) << "entry " << i;
}

TEST(PaletteTest, Lut16IsSixteenRuns) {
  const std::array<int, 3> runs[16] = {
      {255, 255, 255}, {255, 0, 0},   {199, 0, 0},   {149, 0, 0},   {255, 149, 0}, {255, 255, 0},
      {0, 255, 0},     {0, 174, 0},   {9, 124, 9},   {0, 174, 255}, {0, 124, 255}, {0, 0, 255},
      {199, 0, 255},   {149, 0, 189}, {124, 0, 124}, {0, 0, 0}};
  Palette lut("Lut16");
  // Entry 15 still belongs to run 0 and entry 16 opens run 1, with no blending between them.
  for (int i = 0; i < 256; i++) EXPECT_EQ(Rgb(lut.table, i), runs[i / 16]) << "entry " << i;
  EXPECT_EQ(At(lut.table, 0), (std::array<int, 4>{255, 255, 255, 0}));
}

TEST(PaletteTest, ListTablesFadeInLinearly) {
  for (int type = 3; type <= 13; type++) {
    Palette palette(Palette::getDescription(type));
    for (int i = 0; i < 256; i++)
      ASSERT_EQ(palette.table[4 * i + 3], i) << Palette::getDescription(type) << " entry " << i;
  }
}

TEST(PaletteTest, ListTablesPassThroughTheirRows) {
  const struct {
    const char* name;
    std::vector<Entry> rows;
  } palettes[] = {
      {"Banded", {{0, 108, 0, 171}, {3, 108, 0, 193}, {33, 0, 16, 255}, {47, 0, 255, 255},
                  {63, 7, 255, 0}, {93, 255, 250, 0}, {123, 255, 125, 0}, {183, 253, 0, 0},
                  {250, 124, 0, 0}, {255, 122, 0, 0}}},
      {"BGRY", {{0, 0, 0, 0}, {1, 0, 0, 2}, {32, 0, 0, 66}, {48, 0, 50, 100}, {80, 0, 150, 100},
                {97, 0, 149, 46}, {112, 0, 140, 0}, {128, 120, 100, 0}, {144, 200, 0, 0},
                {255, 255, 255, 0}}},
      {"BRY", {{0, 0, 5, 255}, {4, 4, 0, 240}, {31, 51, 0, 102}, {53, 89, 0, 22},
               {80, 126, 0, 0}, {121, 159, 2, 0}, {151, 181, 37, 0}, {177, 200, 89, 0},
               {252, 254, 251, 0}, {253, 255, 246, 0}, {254, 255, 246, 0}, {255, 240, 255, 0}}},
      {"Gamma", {{0, 0, 0, 0}, {47, 0, 0, 244}, {49, 9, 0, 255}, {64, 81, 0, 174},
                 {79, 79, 0, 93}, {96, 164, 0, 0}, {109, 233, 0, 0}, {110, 255, 0, 0},
                 {113, 255, 0, 0}, {128, 255, 81, 0}, {145, 255, 163, 82}, {159, 255, 163, 0},
                 {162, 255, 163, 0}, {174, 163, 163, 0}, {176, 173, 163, 0},
                 {191, 249, 255, 48}, {192, 255, 255, 51}, {255, 255, 255, 255}}},
      {"Hot1", {{0, 0, 0, 0}, {1, 1, 0, 0}, {121, 175, 1, 0}, {177, 255, 107, 0},
                {190, 255, 132, 0}, {255, 255, 255, 255}}},
      {"Hot2", {{0, 0, 0, 0}, {67, 110, 0, 0}, {95, 140, 0, 0}, {121, 159, 2, 0},
                {151, 181, 37, 0}, {177, 200, 89, 0}, {204, 219, 148, 27},
                {229, 237, 201, 125}, {254, 254, 254, 254}, {255, 255, 255, 255}}},
      {"Ice", {{0, 0, 0, 0}, {1, 0, 0, 1}, {96, 0, 0, 130}, {189, 0, 150, 255},
               {192, 0, 154, 255}, {255, 255, 255, 255}}},
      {"LightHues", {{0, 255, 0, 0}, {1, 255, 6, 0}, {22, 255, 142, 21}, {42, 255, 252, 41},
                     {68, 142, 255, 67}, {85, 85, 255, 84}, {107, 106, 255, 183},
                     {128, 127, 253, 255}, {151, 150, 197, 255}, {170, 169, 170, 255},
                     {192, 224, 191, 255}, {213, 255, 212, 254}, {236, 255, 235, 244},
                     {255, 255, 254, 254}}},
      {"Rich", {{0, 0, 0, 126}, {1, 0, 0, 131}, {31, 0, 2, 251}, {41, 0, 31, 255},
                {97, 0, 253, 255}, {129, 123, 255, 129}, {162, 254, 255, 0}, {223, 255, 13, 0},
                {233, 224, 0, 0}, {255, 125, 0, 0}}},
      {"SmoothRich", {{0, 0, 0, 125}, {1, 0, 0, 131}, {24, 0, 2, 217}, {44, 0, 44, 252},
                      {86, 0, 206, 252}, {105, 32, 249, 220}, {148, 196, 253, 54},
                      {174, 252, 204, 0}, {214, 252, 48, 0}, {236, 206, 1, 0},
                      {255, 127, 0, 0}}},
  };
  for (const auto& p : palettes) {
    Palette palette(p.name);
    for (const Entry& row : p.rows)
      EXPECT_EQ(Rgb(palette.table, row.index), (std::array<int, 3>{row.r, row.g, row.b}))
          << p.name << " entry " << row.index;
    // Between two rows each channel moves one way only.
    for (size_t k = 0; k + 1 < p.rows.size() && strcmp(p.name, "Banded") != 0; k++) {
      // Banded is left out because its bands start dimmer, so a channel can go down and up between
      // two rows. The rows of the other palettes reach from entry 0 to 255, so their whole table
      // is covered.
      for (int c = 0; c < 3; c++) {
        const int from = Rgb(palette.table, p.rows[k].index)[c];
        const int to = Rgb(palette.table, p.rows[k + 1].index)[c];
        for (int i = p.rows[k].index; i < p.rows[k + 1].index; i++) {
          const int step = Rgb(palette.table, i + 1)[c] - Rgb(palette.table, i)[c];
          // Where both rows hold the same value, the steps add up to 0 and none may be negative,
          // so the channel must stay flat, as blue does in Ice from 189 to 255.
          EXPECT_TRUE(to >= from ? step >= 0 : step <= 0)
              << p.name << " channel " << c << " entry " << i;
        }
      }
    }
  }
}

TEST(PaletteTest, BandedBandsStartDimmer) {
  Palette banded("Banded");
  int fullBands = 0;
  // Bands are 10 entries long; the condition leaves out the incomplete one at 250 to 255.
  for (int band = 0; band + 10 <= 256; band += 10) {
    for (int c = 0; c < 3; c++) {
      bool full = true;
      // A channel is full when the last seven entries of its band are 255. The first three must
      // then be 229, nine tenths of 255 rounded down.
      for (int i = band + 3; i < band + 10; i++) full &= Rgb(banded.table, i)[c] == 255;
      if (!full) continue;
      fullBands++;
      for (int i = band; i < band + 3; i++)
        EXPECT_EQ(Rgb(banded.table, i)[c], 229) << "entry " << i << " channel " << c;
    }
  }
  // Without a minimum, the test would pass if no full channel were found and nothing compared.
  EXPECT_GE(fullBands, 5);
}

TEST(PaletteTest, ConstructorFillsTheNamedType) {
  Palette hot("hot2");
  EXPECT_EQ(hot.type, 8);
  EXPECT_EQ(At(hot.table, 255), (std::array<int, 4>{255, 255, 255, 255}));
  // An unknown name still constructs a palette, of type 0.
  Palette none("Rainbow");
  EXPECT_EQ(none.type, 0);
}

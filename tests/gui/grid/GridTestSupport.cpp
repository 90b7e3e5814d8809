/*
 * Builds the sample tag the grid tests start from and, during static initialisation, registers the
 * Qt application environment that has to exist before a widget is created.
 */
#include "tests/gui/grid/GridTestSupport.h"

#include "tests/support/QtTestApplication.h"

namespace kestrova::test {

CTagInfo MakeTag(int id, const char* name, uint64_t now, uint32_t secondsAgo) {
    CTagInfo tag;
    tag.ID = id;
    tag.Name = name;
    tag.Alive = true;
    tag.tagType = kTagTypeBeeper;
    tag.batADCout = 175;
    tag.arssiADCout = 200;
    tag.lastComm = now - uint64_t{secondsAgo} * kFileTimeTicksPerSecond;
    return tag;
}

[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_tag_grid");

}  // namespace kestrova::test

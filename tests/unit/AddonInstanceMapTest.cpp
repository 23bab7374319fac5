// The add-on object's map of live instances when Kodi gives two instances one id: destroying
// either leaves the other reachable by setting changes.
#include "KodiTestEnvironment.h"
#include "addon/Nuvrel.h"
#include "addon/NuvrelAddon.h"

#include <gtest/gtest.h>

namespace
{

using zelto::test::KodiTestEnvironment;

TEST(AddonInstanceMapTest, DestroyingOneOfTwoInstancesOfOneIdKeepsTheOther)
{
  for (const bool destroyFirst : {true, false})
  {
    SCOPED_TRACE(destroyFirst ? "the first destroyed" : "the second destroyed");
    KodiTestEnvironment kodi;
    nuvrel::CNuvrelAddon addon;
    kodi::addon::IInstanceInfo info(kodi.PvrInstanceStruct());
    KODI_ADDON_INSTANCE_HDL first = nullptr;
    KODI_ADDON_INSTANCE_HDL second = nullptr;
    ASSERT_EQ(addon.CreateInstance(info, first), ADDON_STATUS_OK);
    ASSERT_EQ(addon.CreateInstance(info, second), ADDON_STATUS_OK);

    auto* gone = static_cast<nuvrel::Nuvrel*>(destroyFirst ? first : second);
    auto* survivor = static_cast<nuvrel::Nuvrel*>(destroyFirst ? second : first);
    addon.DestroyInstance(info, gone);
    delete gone;

    // The restart button reaches the survivor, which asks Kodi for the restart.
    EXPECT_EQ(addon.SetSetting("restartAddon", kodi::addon::CSettingValue("trigger")),
              ADDON_STATUS_NEED_RESTART);
    EXPECT_TRUE(survivor->restartRequired.load());

    addon.DestroyInstance(info, survivor);
    delete survivor;
    // No instance is left to tell.
    EXPECT_EQ(addon.SetSetting("restartAddon", kodi::addon::CSettingValue("trigger")),
              ADDON_STATUS_OK);
    kodi.ForgetPvrInstance();
  }
}

} // namespace

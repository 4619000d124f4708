/*
 * Exercises Transform construction and evaluation for the built-in sRGB, Display P3, coated CMYK
 * and Lab D50 profiles. Transforms are built once per source, destination, intent and black-point
 * flag and cached; tests then compare eval_fast results against reference tables computed by
 * LittleCMS, inspect which core form (shaper, colour table or stage list) a transform holds, and
 * push colours through the press and back. The helpers link_stages, black_point and device_white
 * are tested directly for stage counts, black levels and error messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "ornifex/cms/builtin.h"
#include "ornifex/cms/synth.h"
#include "ornifex/cms/transform.h"

namespace {

using namespace ornifex_cms;

// One build of each transform for the whole test binary.
const Transform& cached(Builtin src, Builtin dst, uint8_t intent, bool bpc) {
  // std::map does not move its nodes on insertion, so each returned reference stays valid for the
  // rest of the run while other keys are added.
  static std::map<std::tuple<Builtin, Builtin, uint8_t, bool>, Transform> cells;
  static std::mutex mu;
  // The lock is held for the whole call, including the build, so concurrent callers cannot insert
  // the same key twice or read the map mid-insert.
  std::lock_guard<std::mutex> lock(mu);
  const auto key = std::make_tuple(src, dst, intent, bpc);
  auto it = cells.find(key);
  if (it == cells.end()) {
    // A failed build is recorded as a test failure carrying the Result's error text.
    Result<Transform> t = Transform::create(builtin::profile(src), builtin::profile(dst), intent, bpc);
    EXPECT_TRUE(t.ok()) << t.error();
    it = cells.emplace(key, std::move(t).value()).first;
  }
  return it->second;
}

// Both shortcuts use intent 1 with black-point compensation on, unlike the reference-table tests,
// which build their own cells with it off.
const Transform& cmyk_to_srgb() { return cached(Builtin::CoatedCmyk, Builtin::Srgb, 1, true); }
const Transform& srgb_to_cmyk() { return cached(Builtin::Srgb, Builtin::CoatedCmyk, 1, true); }

// Wraps the array so run3 can return three floats by value.
struct Rgb3 {
  float v[3];
};

// Evaluates one three-channel pixel into a zero-initialised result.
Rgb3 run3(const Transform& t, float a, float b, float c) {
  const float in[3] = {a, b, c};
  Rgb3 out{};
  t.eval_fast(in, out.v);
  return out;
}

// sRGB (0..255) and the Display P3 values LittleCMS 2.14 (transicc, relative
// colorimetric, unbounded) computes for it from this engine's own built-in
// sRGB and Display P3 profile bytes.
struct LcmsCase {
  // Input is in 8-bit units; p3 holds the reference result on the same 0..255 scale, and may stray
  // slightly outside it.
  int r, g, b;
  double p3[3];
};
// Each channel steps through 0, 32, 96, 160, 224 and 255, in every combination.
const LcmsCase kLcmsSrgbToP3[] = {
    {0, 0, 0, {0.0000, 0.0000, 0.0000}},
    {0, 0, 32, {0.0007, -0.0009, 30.2373}},
    {0, 0, 96, {0.0054, -0.0077, 91.7863}},
    {0, 0, 160, {0.0161, -0.0230, 153.3353}},
    {0, 0, 224, {0.0341, -0.0488, 214.8843}},
    {0, 0, 255, {0.0458, -0.0655, 244.6971}},
    {0, 32, 0, {8.4502, 31.3574, 3.4450}},
    {0, 32, 32, {8.4508, 31.3570, 31.6708}},
    {0, 32, 96, {8.4555, 31.3543, 92.2179}},
    {0, 32, 160, {8.4663, 31.3480, 153.5629}},
    {0, 32, 224, {8.4843, 31.3373, 215.0312}},
    {0, 32, 255, {8.4959, 31.3305, 244.8209}},
    {0, 96, 0, {39.5166, 94.4639, 22.8151}},
    {0, 96, 32, {39.5169, 94.4638, 40.4210}},
    {0, 96, 96, {39.5184, 94.4630, 95.2131}},
    {0, 96, 160, {39.5219, 94.4611, 155.1659}},
    {0, 96, 224, {39.5278, 94.4580, 216.0699}},
    {0, 96, 255, {39.5316, 94.4560, 245.6968}},
    {0, 160, 0, {70.6616, 157.5704, 44.2452}},
    {0, 160, 32, {70.6617, 157.5704, 55.2936}},
    {0, 160, 96, {70.6625, 157.5699, 101.6655}},
    {0, 160, 160, {70.6644, 157.5690, 158.7553}},
    {0, 160, 224, {70.6675, 157.5673, 218.4217}},
    {0, 160, 255, {70.6695, 157.5663, 247.6854}},
    {0, 224, 0, {101.8066, 220.6769, 65.6752}},
    {0, 224, 32, {101.8067, 220.6769, 73.2595}},
    {0, 224, 96, {101.8072, 220.6766, 111.4898}},
    {0, 224, 160, {101.8084, 220.6760, 164.5582}},
    {0, 224, 224, {101.8104, 220.6749, 222.2976}},
    {0, 224, 255, {101.8117, 220.6742, 250.9778}},
    {0, 255, 0, {116.8925, 251.2441, 76.0554}},
    {0, 255, 32, {116.8925, 251.2441, 82.5456}},
    {0, 255, 96, {116.8930, 251.2439, 117.3060}},
    {0, 255, 160, {116.8940, 251.2434, 168.1729}},
    {0, 255, 224, {116.8956, 251.2424, 224.7563}},
    {0, 255, 255, {116.8967, 251.2419, 253.0759}},
    {32, 0, 0, {28.3998, 1.5801, 0.8129}},
    {32, 0, 32, {28.4001, 1.5792, 30.5814}},
    {32, 0, 96, {28.4022, 1.5725, 91.8884}},
    {32, 0, 160, {28.4071, 1.5571, 153.3891}},
    {32, 0, 224, {28.4152, 1.5313, 214.9190}},
    {32, 0, 255, {28.4205, 1.5146, 244.7263}},
    {32, 32, 0, {31.9997, 32.0004, 4.2579}},
    {32, 32, 32, {32.0000, 32.0000, 32.0000}},
    {32, 32, 96, {32.0019, 31.9973, 92.3194}},
    {32, 32, 160, {32.0062, 31.9911, 153.6165}},
    {32, 32, 224, {32.0135, 31.9807, 215.0658}},
    {32, 32, 255, {32.0182, 31.9740, 244.8501}},
    {32, 96, 0, {50.6231, 94.6554, 23.2586}},
    {32, 96, 32, {50.6233, 94.6553, 40.6790}},
    {32, 96, 96, {50.6245, 94.6545, 95.3107}},
    {32, 96, 160, {50.6272, 94.6526, 155.2188}},
    {32, 96, 224, {50.6317, 94.6495, 216.1043}},
    {32, 96, 255, {50.6346, 94.6475, 245.7259}},
    {32, 160, 0, {77.0390, 157.6713, 44.4799}},
    {32, 160, 32, {77.0392, 157.6712, 55.4778}},
    {32, 160, 96, {77.0399, 157.6708, 101.7555}},
    {32, 160, 160, {77.0415, 157.6698, 158.8067}},
    {32, 160, 224, {77.0443, 157.6682, 218.4556}},
    {32, 160, 255, {77.0461, 157.6671, 247.7142}},
    {32, 224, 0, {106.0309, 220.7420, 65.8269}},
    {32, 224, 32, {106.0310, 220.7420, 73.3931}},
    {32, 224, 96, {106.0315, 220.7417, 111.5701}},
    {32, 224, 160, {106.0326, 220.7410, 164.6073}},
    {32, 224, 224, {106.0345, 220.7400, 222.3308}},
    {32, 224, 255, {106.0358, 220.7393, 251.0061}},
    {32, 255, 0, {120.4739, 251.2990, 76.1832}},
    {32, 255, 32, {120.4739, 251.2989, 82.6616}},
    {32, 255, 96, {120.4743, 251.2987, 117.3815}},
    {32, 255, 160, {120.4753, 251.2982, 168.2206}},
    {32, 255, 224, {120.4769, 251.2973, 224.7890}},
    {32, 255, 255, {120.4780, 251.2967, 253.1038}},
    {96, 0, 0, {87.3938, 12.5988, 6.5826}},
    {96, 0, 32, {87.3939, 12.5979, 32.9237}},
    {96, 0, 96, {87.3945, 12.5921, 92.6088}},
    {96, 0, 160, {87.3959, 12.5788, 153.7698}},
    {96, 0, 224, {87.3983, 12.5564, 215.1648}},
    {96, 0, 255, {87.3999, 12.5419, 244.9335}},
    {96, 32, 0, {88.5117, 36.2424, 10.0276}},
    {96, 32, 32, {88.5117, 36.2421, 34.2475}},
    {96, 32, 96, {88.5124, 36.2397, 93.0358}},
    {96, 32, 160, {88.5138, 36.2342, 153.9965}},
    {96, 32, 224, {88.5161, 36.2250, 215.3115}},
    {96, 32, 255, {88.5177, 36.2191, 245.0571}},
    {96, 96, 0, {95.9994, 96.0009, 26.2150}},
    {96, 96, 32, {95.9994, 96.0008, 42.4635}},
    {96, 96, 96, {96.0000, 96.0000, 96.0000}},
    {96, 96, 160, {96.0013, 95.9982, 155.5938}},
    {96, 96, 224, {96.0034, 95.9951, 216.3484}},
    {96, 96, 255, {96.0048, 95.9931, 245.9319}},
    {96, 160, 0, {110.8861, 158.3847, 46.1096}},
    {96, 160, 32, {110.8862, 158.3846, 56.7666}},
    {96, 160, 96, {110.8866, 158.3842, 102.3921}},
    {96, 160, 160, {110.8877, 158.3832, 159.1709}},
    {96, 160, 224, {110.8895, 158.3816, 218.6963}},
    {96, 160, 255, {110.8906, 158.3805, 247.9180}},
    {96, 224, 0, {131.4187, 221.2031, 66.8919}},
    {96, 224, 32, {131.4187, 221.2030, 74.3330}},
    {96, 224, 96, {131.4191, 221.2028, 112.1385}},
    {96, 224, 160, {131.4200, 221.2021, 164.9550}},
    {96, 224, 224, {131.4214, 221.2011, 222.5659}},
    {96, 224, 255, {131.4224, 221.2004, 251.2064}},
    {96, 255, 0, {142.7771, 251.6876, 77.0832}},
    {96, 255, 32, {142.7772, 251.6876, 83.4791}},
    {96, 255, 96, {142.7775, 251.6873, 117.9152}},
    {96, 255, 160, {142.7783, 251.6868, 168.5587}},
    {96, 255, 224, {142.7796, 251.6859, 225.0207}},
    {96, 255, 255, {142.7805, 251.6853, 253.3020}},
    {160, 0, 0, {146.3877, 28.0863, 17.8990}},
    {160, 0, 32, {146.3878, 28.0858, 37.7452}},
    {160, 0, 96, {146.3881, 28.0828, 94.2319}},
    {160, 0, 160, {146.3888, 28.0757, 154.6363}},
    {160, 0, 224, {146.3901, 28.0640, 215.7259}},
    {160, 0, 255, {146.3909, 28.0563, 245.4066}},
    {160, 32, 0, {146.9791, 44.4278, 20.1077}},
    {160, 32, 32, {146.9791, 44.4275, 38.9044}},
    {160, 32, 96, {146.9795, 44.4256, 94.6500}},
    {160, 32, 160, {146.9802, 44.4211, 154.8614}},
    {160, 32, 224, {146.9815, 44.4137, 215.8720}},
    {160, 32, 255, {146.9823, 44.4089, 245.5299}},
    {160, 96, 0, {151.0919, 98.9956, 32.0340}},
    {160, 96, 32, {151.0920, 98.9955, 46.2746}},
    {160, 96, 96, {151.0923, 98.9947, 97.5547}},
    {160, 96, 160, {151.0930, 98.9930, 156.4473}},
    {160, 96, 224, {151.0943, 98.9900, 216.9054}},
    {160, 96, 255, {151.0950, 98.9881, 246.4025}},
    {160, 160, 0, {159.9990, 160.0014, 49.6227}},
    {160, 160, 32, {159.9990, 160.0014, 59.5979}},
    {160, 160, 96, {159.9993, 160.0010, 103.8304}},
    {160, 160, 160, {160.0000, 160.0000, 160.0000}},
    {160, 160, 224, {160.0011, 159.9984, 219.2455}},
    {160, 160, 255, {160.0019, 159.9973, 248.3836}},
    {160, 224, 0, {173.6643, 222.2532, 69.2574}},
    {160, 224, 32, {173.6644, 222.2532, 76.4324}},
    {160, 224, 96, {173.6646, 222.2529, 113.4257}},
    {160, 224, 160, {173.6652, 222.2522, 165.7471}},
    {160, 224, 224, {173.6662, 222.2512, 223.1026}},
    {160, 224, 255, {173.6669, 222.2505, 251.6639}},
    {160, 255, 0, {181.8032, 252.5737, 79.0967}},
    {160, 255, 32, {181.8033, 252.5737, 85.3143}},
    {160, 255, 96, {181.8035, 252.5735, 119.1250}},
    {160, 255, 160, {181.8041, 252.5729, 169.3291}},
    {160, 255, 224, {181.8050, 252.5720, 225.5498}},
    {160, 255, 255, {181.8057, 252.5714, 253.7545}},
    {224, 0, 0, {205.3817, 43.5737, 29.6401}},
    {224, 0, 32, {205.3817, 43.5735, 44.6621}},
    {224, 0, 96, {205.3819, 43.5715, 96.8833}},
    {224, 0, 160, {205.3824, 43.5670, 156.0774}},
    {224, 0, 224, {205.3832, 43.5594, 216.6637}},
    {224, 0, 255, {205.3838, 43.5545, 246.1983}},
    {224, 32, 0, {205.7637, 55.3796, 31.1000}},
    {224, 32, 32, {205.7637, 55.3794, 45.6385}},
    {224, 32, 96, {205.7639, 55.3778, 97.2875}},
    {224, 32, 160, {205.7644, 55.3744, 156.2999}},
    {224, 32, 224, {205.7652, 55.3685, 216.8090}},
    {224, 32, 255, {205.7657, 55.3647, 246.3210}},
    {224, 96, 0, {208.4486, 103.7882, 39.9757}},
    {224, 96, 32, {208.4486, 103.7881, 52.0070}},
    {224, 96, 96, {208.4488, 103.7874, 100.0991}},
    {224, 96, 160, {208.4493, 103.7857, 157.8673}},
    {224, 96, 224, {208.4501, 103.7829, 217.8365}},
    {224, 96, 255, {208.4506, 103.7811, 247.1900}},
    {224, 160, 0, {214.4264, 162.6699, 54.9768}},
    {224, 160, 32, {214.4264, 162.6699, 64.0359}},
    {224, 160, 96, {214.4266, 162.6695, 106.1917}},
    {224, 160, 160, {214.4271, 162.6685, 161.3799}},
    {224, 160, 224, {214.4278, 162.6669, 220.1636}},
    {224, 160, 255, {214.4283, 162.6659, 249.1628}},
    {224, 224, 0, {223.9986, 224.0020, 73.0304}},
    {224, 224, 32, {223.9986, 224.0019, 79.8116}},
    {224, 224, 96, {223.9988, 224.0017, 115.5469}},
    {224, 224, 160, {223.9993, 224.0010, 167.0662}},
    {224, 224, 224, {224.0000, 224.0000, 224.0000}},
    {224, 224, 255, {224.0005, 223.9993, 252.4297}},
    {224, 255, 0, {229.9097, 254.0524, 82.3468}},
    {224, 255, 32, {229.9097, 254.0524, 88.2934}},
    {224, 255, 96, {229.9099, 254.0522, 121.1225}},
    {224, 255, 160, {229.9103, 254.0516, 170.6125}},
    {224, 255, 224, {229.9110, 254.0508, 226.4344}},
    {224, 255, 255, {229.9115, 254.0502, 254.5120}},
    {255, 0, 0, {233.9569, 51.0755, 35.3271}},
    {255, 0, 32, {233.9569, 51.0753, 48.5849}},
    {255, 0, 96, {233.9571, 51.0736, 98.5509}},
    {255, 0, 160, {233.9575, 51.0698, 156.9999}},
    {255, 0, 224, {233.9582, 51.0634, 217.2671}},
    {255, 0, 255, {233.9586, 51.0593, 246.7083}},
    {255, 32, 0, {234.2788, 61.3323, 36.5643}},
    {255, 32, 32, {234.2788, 61.3321, 49.4782}},
    {255, 32, 96, {234.2790, 61.3307, 98.9468}},
    {255, 32, 160, {234.2794, 61.3276, 157.2207}},
    {255, 32, 224, {234.2801, 61.3224, 217.4118}},
    {255, 32, 255, {234.2805, 61.3190, 246.8307}},
    {255, 96, 0, {236.5471, 106.7462, 44.3416}},
    {255, 96, 32, {236.5471, 106.7461, 55.3693}},
    {255, 96, 96, {236.5472, 106.7454, 101.7024}},
    {255, 96, 160, {236.5477, 106.7438, 158.7764}},
    {255, 96, 224, {236.5483, 106.7411, 218.4356}},
    {255, 96, 255, {236.5488, 106.7394, 247.6972}},
    {255, 160, 0, {241.6311, 164.3652, 58.1490}},
    {255, 160, 32, {241.6311, 164.3652, 66.7262}},
    {255, 160, 96, {241.6313, 164.3647, 107.6841}},
    {255, 160, 160, {241.6317, 164.3638, 162.2638}},
    {255, 160, 224, {241.6323, 164.3622, 220.7544}},
    {255, 160, 255, {241.6328, 164.3612, 249.6648}},
    {255, 224, 0, {249.8631, 225.1229, 75.3522}},
    {255, 224, 32, {249.8632, 225.1228, 81.9082}},
    {255, 224, 96, {249.8633, 225.1226, 116.8926}},
    {255, 224, 160, {249.8637, 225.1219, 167.9117}},
    {255, 224, 224, {249.8643, 225.1209, 224.5776}},
    {255, 224, 255, {249.8648, 225.1202, 252.9231}},
    {255, 255, 0, {254.9984, 255.0022, 84.3686}},
    {255, 255, 32, {254.9985, 255.0022, 90.1561}},
    {255, 255, 96, {254.9986, 255.0020, 122.3919}},
    {255, 255, 160, {254.9990, 255.0014, 171.4356}},
    {255, 255, 224, {254.9996, 255.0005, 227.0038}},
    {255, 255, 255, {255.0000, 255.0000, 255.0000}},
};

TEST(Transform, SrgbToDisplayP3MatchesLittleCms) {
  // Both directions are built without black-point compensation, matching the reference's relative
  // colorimetric setting.
  const Transform& to_p3 = cached(Builtin::Srgb, Builtin::DisplayP3, 1, false);
  const Transform& to_srgb = cached(Builtin::DisplayP3, Builtin::Srgb, 1, false);
  for (const LcmsCase& c : kLcmsSrgbToP3) {
    // Inputs are divided by 255 so both sides compare in 0..1; for example 32 becomes about
    // 0.1255.
    const float in[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
    float p3[3], back[3];
    to_p3.eval_fast(in, p3);
    // The P3 result is fed to the reverse transform, so each case checks both the forward match
    // and the round trip to the original sRGB value.
    to_srgb.eval_fast(p3, back);
    for (int k = 0; k < 3; ++k) {
      // The post curves clamp to 0..1; LittleCMS in unbounded mode does not.
      const double want = std::clamp(c.p3[k], 0.0, 255.0) / 255.0;
      // The tolerance is one 8-bit step; a reference such as -0.0009 clamps to 0, and 244.6971
      // becomes about 0.9596.
      EXPECT_NEAR(p3[k], want, 1.0 / 255.0) << c.r << " " << c.g << " " << c.b << " channel " << k;
      EXPECT_NEAR(back[k], in[k], 1.0 / 255.0) << c.r << " " << c.g << " " << c.b << " channel " << k;
    }
  }
}

// CMYK (percent) and the sRGB values (0..255) LittleCMS 2.14 computes from the
// stored coated profile to this engine's sRGB profile (relative colorimetric,
// no black-point compensation, unbounded).
struct LcmsCmykCase {
  // Ink percentages 0..100 and reference sRGB in 0..255 units; strong cyans give values far below
  // 0 or above 255.
  int cmyk[4];
  double rgb[3];
};
// Cyan takes 0, 30, 70 and 100, magenta 0, 50 and 100, yellow 0, 40 and 100, and black 0 and 60.
const LcmsCmykCase kLcmsCmykToSrgb[] = {
    {{0, 0, 0, 0}, {254.9993, 255.0003, 254.9991}},
    {{0, 0, 0, 60}, {99.6480, 99.4391, 98.8880}},
    {{0, 0, 40, 0}, {263.7646, 245.4163, 151.6834}},
    {{0, 0, 40, 60}, {102.7448, 95.7591, 61.4627}},
    {{0, 0, 100, 0}, {262.3718, 237.6186, -90.9454}},
    {{0, 0, 100, 60}, {102.5822, 92.7238, 15.3195}},
    {{0, 50, 0, 0}, {245.1134, 137.3370, 175.5935}},
    {{0, 50, 0, 60}, {95.5321, 56.5106, 69.3913}},
    {{0, 50, 40, 0}, {246.4762, 133.9505, 109.3030}},
    {{0, 50, 40, 60}, {96.0836, 55.2438, 46.4074}},
    {{0, 50, 100, 0}, {243.9975, 131.4996, 23.1763}},
    {{0, 50, 100, 60}, {95.4946, 54.2640, 22.2814}},
    {{0, 100, 0, 0}, {229.8485, 12.4399, 128.2380}},
    {{0, 100, 0, 60}, {90.1991, 24.0562, 51.9416}},
    {{0, 100, 40, 0}, {229.5087, 23.3869, 84.3136}},
    {{0, 100, 40, 60}, {90.1348, 24.9712, 37.5035}},
    {{0, 100, 100, 0}, {227.5101, 31.1917, 37.1859}},
    {{0, 100, 100, 60}, {89.6413, 25.8323, 23.4702}},
    {{30, 0, 0, 0}, {161.8694, 217.2037, 244.1993}},
    {{30, 0, 0, 60}, {65.8236, 85.0623, 94.7589}},
    {{30, 0, 40, 0}, {173.6317, 210.3202, 152.5350}},
    {{30, 0, 40, 60}, {69.7863, 82.4172, 61.5446}},
    {{30, 0, 100, 0}, {171.5878, 204.7886, 34.3612}},
    {{30, 0, 100, 60}, {69.6588, 80.2531, 25.3104}},
    {{30, 50, 0, 0}, {174.3435, 121.2487, 173.0889}},
    {{30, 50, 0, 60}, {69.5611, 50.6367, 68.4075}},
    {{30, 50, 40, 0}, {175.5392, 120.2480, 112.7164}},
    {{30, 50, 40, 60}, {70.0819, 50.1258, 47.3744}},
    {{30, 50, 100, 0}, {171.9274, 119.7422, 46.2336}},
    {{30, 50, 100, 60}, {69.2614, 49.7720, 26.3053}},
    {{30, 100, 0, 0}, {169.3212, 42.4265, 130.7082}},
    {{30, 100, 0, 60}, {68.2000, 26.6417, 52.8611}},
    {{30, 100, 40, 0}, {168.1192, 49.5819, 89.0332}},
    {{30, 100, 40, 60}, {67.8669, 27.9505, 39.0310}},
    {{30, 100, 100, 0}, {164.8346, 55.2812, 46.8043}},
    {{30, 100, 100, 60}, {67.0306, 29.0846, 25.8263}},
    {{70, 0, 0, 0}, {-166.7305, 178.8603, 233.1226}},
    {{70, 0, 0, 60}, {14.8543, 70.6252, 90.5555}},
    {{70, 0, 40, 0}, {27.0475, 173.9061, 151.8662}},
    {{70, 0, 40, 60}, {27.2211, 68.8161, 61.1564}},
    {{70, 0, 100, 0}, {35.8994, 169.8276, 63.4574}},
    {{70, 0, 100, 60}, {28.8222, 67.3263, 31.2601}},
    {{70, 50, 0, 0}, {87.6287, 103.8044, 170.2452}},
    {{70, 50, 0, 60}, {39.4555, 44.3682, 67.3421}},
    {{70, 50, 40, 0}, {93.3925, 104.0486, 115.0781}},
    {{70, 50, 40, 60}, {40.7876, 44.3636, 48.0830}},
    {{70, 50, 100, 0}, {90.2258, 104.3675, 58.9302}},
    {{70, 50, 100, 60}, {40.1045, 44.3934, 29.4169}},
    {{70, 100, 0, 0}, {100.8949, 49.9561, 132.8686}},
    {{70, 100, 0, 60}, {43.9235, 27.1862, 53.7045}},
    {{70, 100, 40, 0}, {100.8105, 55.7426, 93.1971}},
    {{70, 100, 40, 60}, {43.6444, 28.5627, 40.4389}},
    {{70, 100, 100, 0}, {97.1701, 60.2607, 54.4834}},
    {{70, 100, 100, 60}, {42.6315, 29.7140, 27.9551}},
    {{100, 0, 0, 0}, {-569.5170, 160.3494, 227.7996}},
    {{100, 0, 0, 60}, {-37.6748, 63.7451, 88.5565}},
    {{100, 0, 40, 0}, {-344.0801, 155.8804, 151.0749}},
    {{100, 0, 40, 60}, {-15.5628, 62.2352, 60.8342}},
    {{100, 0, 100, 0}, {-279.5221, 152.0454, 71.2162}},
    {{100, 0, 100, 60}, {-8.9906, 60.9641, 33.3013}},
    {{100, 50, 0, 0}, {-24.8893, 94.8535, 168.7937}},
    {{100, 50, 0, 60}, {19.7188, 41.2295, 66.8146}},
    {{100, 50, 40, 0}, {30.4793, 95.1718, 115.8837}},
    {{100, 50, 40, 60}, {22.9763, 41.3622, 48.3387}},
    {{100, 50, 100, 0}, {32.0006, 95.3917, 63.3739}},
    {{100, 50, 100, 60}, {22.8466, 41.4772, 30.6522}},
    {{100, 100, 0, 0}, {57.7938, 50.2065, 133.7870}},
    {{100, 100, 0, 60}, {30.2788, 26.8528, 54.0794}},
    {{100, 100, 40, 0}, {61.6104, 55.0418, 94.9893}},
    {{100, 100, 40, 60}, {30.3485, 28.1748, 41.0637}},
    {{100, 100, 100, 0}, {59.1208, 58.7200, 57.6545}},
    {{100, 100, 100, 60}, {29.3968, 29.2582, 28.8916}},
};

TEST(Transform, CmykToSrgbMatchesLittleCms) {
  // Built with black-point compensation off to match the reference, so this is a different cache
  // cell from cmyk_to_srgb().
  const Transform& t = cached(Builtin::CoatedCmyk, Builtin::Srgb, 1, false);
  for (const LcmsCmykCase& c : kLcmsCmykToSrgb) {
    float in[4], rgb[3];
    for (int k = 0; k < 4; ++k) in[k] = c.cmyk[k] / 100.0f;
    t.eval_fast(in, rgb);
    for (int k = 0; k < 3; ++k) {
      // Example: the {0, 0, 40, 0} case expects red 263.7646, which clamps to 255 and so to 1.0,
      // while its blue 151.6834 becomes about 0.5948.
      const double want = std::clamp(c.rgb[k], 0.0, 255.0) / 255.0;
      // Resampling the 11-point table onto the 17-point core costs up to about 1.2 steps.
      EXPECT_NEAR(rgb[k], want, 1.5 / 255.0)
          << c.cmyk[0] << " " << c.cmyk[1] << " " << c.cmyk[2] << " " << c.cmyk[3] << " channel " << k;
    }
  }
}

TEST(Transform, SrgbToSrgbIsAShaperWithOneMatrix) {
  // Identical source and destination are expected to reduce to curves around an identity matrix
  // rather than a colour table.
  const Transform& t = cached(Builtin::Srgb, Builtin::Srgb, 1, false);
  ASSERT_TRUE(t.post().has_value());
  EXPECT_EQ(t.post()->tables.size(), 3u);
  // get_if returns null when the core holds another alternative, so the assertion names the form
  // that was expected.
  const auto* s = std::get_if<Core::Shaper>(&t.core().v);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tables.size(), 3u);
  ASSERT_TRUE(s->matrix.has_value());
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(s->matrix->m[r * 3 + c], r == c ? 1.0f : 0.0f, 1e-4f);
  }
  // White passes through within 1e-5, and the checked channels of a mixed colour keep their values
  // within 1e-3.
  const Rgb3 w = run3(t, 1, 1, 1);
  for (float v : w.v) EXPECT_NEAR(v, 1.0f, 1e-5f);
  const Rgb3 mid = run3(t, 0.25f, 0.5f, 0.75f);
  EXPECT_NEAR(mid.v[0], 0.25f, 1e-3f);
  EXPECT_NEAR(mid.v[2], 0.75f, 1e-3f);
  // Pins the flags reported for this build and the intent it was created with.
  EXPECT_EQ(t.flags(), 0x100);
  EXPECT_EQ(t.intent(), 1);
}

TEST(Transform, CachedCmykToSrgb) {
  const Transform& t = cmyk_to_srgb();
  EXPECT_EQ(t.in_ch(), 4u);
  EXPECT_EQ(t.out_ch(), 3u);
  EXPECT_EQ(t.flags(), 0x101);
  ASSERT_TRUE(t.post().has_value());
  const auto* c = std::get_if<Core::Clut>(&t.core().v);
  ASSERT_NE(c, nullptr);
  // The four-input table has 17 nodes per axis and three outputs, with post curves applied after
  // it.
  EXPECT_EQ(c->table.grid(), (std::vector<size_t>{17, 17, 17, 17}));
  EXPECT_EQ(c->table.outputs(), 3u);
  // The pinned white node (before the post curves).
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(c->table.data()[k], 1.0f);

  const float white[4] = {0, 0, 0, 0};
  float rgb[3];
  // Paper white, with no ink, must come out as sRGB white within 1e-5 after the post curves.
  t.eval_fast(white, rgb);
  for (float v : rgb) EXPECT_NEAR(v, 1.0f, 1e-5f);
  // Inputs are clamped to 0..1.
  const float wild[4] = {-0.2f, 0, 1.3f, 0}, tame[4] = {0, 0, 1, 0};
  float a[3], b[3];
  // Exact equality means the out-of-range pixel must follow the same path as its clamped twin, not
  // merely land near it.
  t.eval_fast(wild, a);
  t.eval_fast(tame, b);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]);
  // Yellow ink: red and green stay high, blue drops.
  EXPECT_GT(b[0], 0.9f);
  EXPECT_LT(b[2], 0.3f);
  // With black-point compensation, the richest black is sRGB black.
  const float rich[4] = {1, 1, 1, 1};
  t.eval_fast(rich, a);
  for (float v : a) EXPECT_LT(v, 0.03f);
}

TEST(Transform, CachedSrgbToCmyk) {
  const Transform& t = srgb_to_cmyk();
  EXPECT_EQ(t.in_ch(), 3u);
  EXPECT_EQ(t.out_ch(), 4u);
  EXPECT_FALSE(t.post().has_value());
  const auto* c = std::get_if<Core::Clut>(&t.core().v);
  ASSERT_NE(c, nullptr);
  // The reverse direction has no post curves and samples sRGB on 33 nodes per axis.
  EXPECT_EQ(c->table.grid(), (std::vector<size_t>{33, 33, 33}));
  const float white[3] = {1, 1, 1};
  float cmyk[4];
  t.eval_fast(white, cmyk);
  // White must need exactly zero ink, not merely a small amount.
  for (float v : cmyk) EXPECT_EQ(v, 0.0f);
  const float black[3] = {0, 0, 0};
  t.eval_fast(black, cmyk);
  // Black must be carried mostly by K, and the total of four inks stays within 3.0 (300 %
  // coverage) plus a float tolerance.
  EXPECT_GT(cmyk[3], 0.8f);
  EXPECT_LE(cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3], 3.0f + 1e-3f);
}

// sRGB colours inside the press gamut come back close to themselves; any
// colour comes back as the press's nearest rendering, never wildly off.
TEST(Transform, CmykRoundTrips) {
  const Transform& fwd = srgb_to_cmyk();
  const Transform& back = cmyk_to_srgb();
  double worst_in_gamut = 0.0;
  // Muted colours around the grey axis lie inside the coated gamut. (Light
  // tints next to paper white interpolate against the pinned white node and
  // the coarse PCS-to-device grid, and drift by up to about 0.07.)
  for (float grey = 0.25f; grey <= 0.851f; grey += 0.1f) {
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dg = -1; dg <= 1; ++dg) {
        for (int db = -1; db <= 1; ++db) {
          const float in[3] = {grey + 0.04f * dr, grey + 0.04f * dg, grey + 0.04f * db};
          float cmyk[4], rgb[3];
          fwd.eval_fast(in, cmyk);
          back.eval_fast(cmyk, rgb);
          for (int k = 0; k < 3; ++k) worst_in_gamut = std::max(worst_in_gamut, double(std::fabs(rgb[k] - in[k])));
        }
      }
    }
  }
  // 0.03 in 0..1 units is under eight 8-bit steps (0.03 × 255 = 7.65).
  EXPECT_LT(worst_in_gamut, 0.03);
  // CMYK -> sRGB -> CMYK -> Lab lands on the same press colour (GCR may move ink between channels).
  const CmykModel model = CmykModel::coated(CmykParams::coated().dot_gain);
  double worst_de = 0.0;
  // Cyan, magenta and yellow step through 0, 0.2, 0.4 and 0.6, the 0.61 bound absorbing float
  // drift, with black fixed at 0.1.
  for (float c = 0.0f; c <= 0.61f; c += 0.2f) {
    for (float m = 0.0f; m <= 0.61f; m += 0.2f) {
      for (float y = 0.0f; y <= 0.61f; y += 0.2f) {
        const float in[4] = {c, m, y, 0.1f};
        float rgb[3], cmyk[4];
        back.eval_fast(in, rgb);
        fwd.eval_fast(rgb, cmyk);
        // Both ink sets are scored through the same coated model, so a different ink split that
        // prints the same colour still counts as a match; the distance is the plain Euclidean Lab
        // difference.
        const Vec3 a = model.lab({in[0], in[1], in[2], in[3]});
        const Vec3 b = model.lab({cmyk[0], cmyk[1], cmyk[2], cmyk[3]});
        worst_de = std::max(worst_de, std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                                (a[2] - b[2]) * (a[2] - b[2])));
      }
    }
  }
  // A colour difference below 3 Lab units must hold for every tested ink mix.
  EXPECT_LT(worst_de, 3.0);
}

TEST(Transform, ShaperExtrapolatesBeyondTheTable) {
  // A single gamma-2.0 curve on one channel, converted with intent 0.
  Pipeline p({Stage::Curves{{Curve::Gamma{2.0}}}}, 1);
  // A lone one-channel curve stage is expected to become a shaper core.
  const Transform t = Transform::from_pipeline(p, 0);
  ASSERT_NE(std::get_if<Core::Shaper>(&t.core().v), nullptr);
  const float in[1] = {1.25f};
  float out[1];
  t.eval_fast(in, out);
  // The last segment's slope is about 2: 1 + 0.25 x 2.
  EXPECT_NEAR(out[0], 1.5f, 1e-3f);
  const float neg[1] = {-0.5f};
  t.eval_fast(neg, out);
  // Below zero the curve is extended rather than clamped, so the output goes negative.
  EXPECT_LT(out[0], 0.0f);
}

TEST(Transform, FiveChannelsWithATableKeepTheirStages) {
  // Samples a grid with two nodes on each of five axes; output k is half of input k plus a quarter
  // of input 3 when k is even, or of input 4 when k is odd.
  Clut five = Clut::sample({2, 2, 2, 2, 2}, 3, [](std::span<const float> in, std::span<float> out) {
    for (size_t k = 0; k < 3; ++k) out[k] = in[k] * 0.5f + in[3 + k % 2] * 0.25f;
  });
  Pipeline p({Stage::Clut{five}}, 5);
  const Transform t = Transform::from_pipeline(p, 0);
  // With five inputs and a table, the transform keeps the stage list as its core instead of a
  // shaper.
  EXPECT_NE(std::get_if<Core::Stages>(&t.core().v), nullptr);
  // Example: {1, 0, 1, 1, 0} gives 0.75, 0 and 0.75, and the core must match the pipeline bit for
  // bit.
  const float in[5] = {1, 0, 1, 1, 0};
  float got[3], want[3];
  t.eval_fast(in, got);
  p.eval(in, want);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]);
}

TEST(TransformLink, BlackPointCompensation) {
  const Profile& srgb = builtin::profile(Builtin::Srgb);
  const Profile& p3 = builtin::profile(Builtin::DisplayP3);
  const Profile& cmyk = builtin::profile(Builtin::CoatedCmyk);
  // Equal blacks (both 0): no scaling stage.
  EXPECT_EQ(transform::link_stages(srgb, p3, 1, true)->size(), transform::link_stages(srgb, p3, 1, false)->size());
  // The sRGB black under intent 1 is exactly zero, which is why compensation adds no stage above.
  EXPECT_EQ(*transform::black_point(srgb, 1), 0.0);
  // The press black by round trip; version 4 tables give the reference black for perceptual.
  const double press = *transform::black_point(cmyk, 1);
  EXPECT_GT(press, 0.003);
  EXPECT_LT(press, 0.02);
  // Intent 0 returns the named constant exactly, not a measured value.
  EXPECT_EQ(*transform::black_point(cmyk, 0), transform::kV4PerceptualBlack);
  const auto with = transform::link_stages(cmyk, srgb, 1, true);
  const auto without = transform::link_stages(cmyk, srgb, 1, false);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->size(), without->size() + 1);  // LabToXyz, scaling matrix instead of LabToXyz alone
}

TEST(TransformLink, AbsoluteColorimetricWhites) {
  const Profile& srgb = builtin::profile(Builtin::Srgb);
  const Profile& p3 = builtin::profile(Builtin::DisplayP3);
  // Built-in sRGB and Display P3 give absolute colorimetric the same stage count as relative, so
  // no white scaling is inserted between them.
  EXPECT_EQ(transform::link_stages(srgb, p3, 3, false)->size(), transform::link_stages(srgb, p3, 1, false)->size());
  Profile v2 = srgb;
  v2.version = {2, 0x10};
  v2.white_point = {0.5, 0.5, 0.5};  // ignored: a version 2 display profile counts as D50
  Profile d50 = p3;
  d50.white_point = kD50;
  // With a D50 destination and the version 2 source taken as D50, intent 3 again adds nothing.
  EXPECT_EQ(transform::link_stages(v2, d50, 3, false)->size(), transform::link_stages(v2, d50, 1, false)->size());
  Profile v4 = v2;
  v4.version = {4, 0x30};
  // Raising the source to version 4 makes its stated white count; it differs from D50, so one
  // scaling stage appears.
  EXPECT_EQ(transform::link_stages(v4, d50, 3, false)->size(), transform::link_stages(v4, d50, 1, false)->size() + 1);
  // A zero Y component is not a usable white; the error text lists both whites, the destination
  // being D50.
  v4.white_point = {0.9642, 0.0, 0.8249};
  const auto err = transform::link_stages(v4, d50, 3, false);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.failure().kind, CmsError::Kind::Invalid);
  EXPECT_EQ(err.error(),
            "absolute colorimetric needs a positive media white point (source (0.9642, 0, 0.8249), destination "
            "(0.9642, 1, 0.8249))");
}

TEST(TransformLink, DeviceLinkIsRefused) {
  Profile link = builtin::profile(Builtin::Srgb);
  // Only the class changes while the tags stay those of sRGB, so the refusal comes from the class
  // alone.
  link.profile_class = ProfileClass::of(ProfileClass::Kind::DeviceLink);
  const auto r = Transform::create(link, builtin::profile(Builtin::Srgb), 1, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, CmsError::Kind::Unsupported);
  EXPECT_EQ(r.error(), "DeviceLink profiles cannot be used as a source or destination");
  // An abstract Lab profile with 3-channel tables is allowed.
  Profile abstract = builtin::profile(Builtin::LabD50);
  abstract.profile_class = ProfileClass::of(ProfileClass::Kind::Abstract);
  EXPECT_TRUE(Transform::create(abstract, builtin::profile(Builtin::Srgb), 1, false).ok());
}

TEST(TransformLink, DeviceWhites) {
  // Device white in encoded 0..1 channel values: Lab white is L at 1 with a and b at the 0.5
  // midpoint.
  EXPECT_EQ(transform::device_white({ColorSpace::Kind::Lab, 0}), (std::vector<float>{1.0f, 0.5f, 0.5f}));
  // CMYK white is no ink at all, and gray white is full value.
  EXPECT_EQ(transform::device_white({ColorSpace::Kind::Cmyk, 0}), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(transform::device_white({ColorSpace::Kind::Gray, 0}), (std::vector<float>{1.0f}));
  // A space with no known white yields an empty optional rather than an error.
  EXPECT_FALSE(transform::device_white({ColorSpace::Kind::Hsv, 0}).has_value());
}

}  // namespace

// Version words: major in bits 24 to 31, minor in bits 16 to 23, revision in
// bits 0 to 15. Both deliverables are built as 3.2.5; configurations are of
// format version 3.2.0.
#pragma once

#include <cstdint>

inline constexpr uint32_t QEL_BUILD_VERSION = 0x03020005;   // 3.2.5
inline constexpr uint32_t QEL_CONFIG_VERSION = 0x03020000;  // 3.2.0
inline constexpr uint32_t QEL_VERSION_NONE = 0xFFFFFFFF;    // the other deliverable's slot

// Which deliverable this program is: each links one definition of
// gQelBuildSide (common/identity/), beside its log identity.
enum class QelBuildSide { Service, Library };
extern const QelBuildSide gQelBuildSide;

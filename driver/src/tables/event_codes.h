/*
 * Event codes the module's own logic names (the recorder's markers, the
 * tracepoint events, the calls the probes treat apart).
 */
#ifndef ORVIK_EVENT_CODES_H
#define ORVIK_EVENT_CODES_H

#include "../platform/platform.h"

constexpr plat_u32 PPME_GENERIC_E = 0;
constexpr plat_u32 PPME_GENERIC_X = 1;
constexpr plat_u32 PPME_SENDMMSG_X = 51;
constexpr plat_u32 PPME_RECVMMSG_X = 55;
constexpr plat_u32 PPME_DROP_E = 148;
constexpr plat_u32 PPME_DROP_X = 149;
constexpr plat_u32 PPME_SCHEDSWITCH_E = 152;
constexpr plat_u32 PPME_PROCEXIT_E = 186;
constexpr plat_u32 PPME_CLONE_X = 223;
constexpr plat_u32 PPME_FORK_X = 225;
constexpr plat_u32 PPME_VFORK_X = 227;
constexpr plat_u32 PPME_SIGNALDELIVER_E = 232;
constexpr plat_u32 PPME_CPU_HOTPLUG_E = 244;
constexpr plat_u32 PPME_EXECVE_X = 293;
constexpr plat_u32 PPME_EXECVEAT_X = 331;
constexpr plat_u32 PPME_CLONE3_X = 335;

#endif

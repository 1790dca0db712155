#pragma once
// The device-identity kit: four C entry points (callback address, initialise, get token, free token)
// and the thin layer over them that the `machine-info` child uses. The kit answers its
// initialisation once, from a thread of its own; its token is derived from the machine id.

#include <functional>
#include <string>

extern "C" {
// The kit's initialisation callback: (token or null, error code).
typedef void (*PavokInitCallbackFn)(const char* token, int error_code);
// The address of the C callback function to hand to PavokInit.
PavokInitCallbackFn PavokCallbackAddress(void);
// Starts the kit for an environment; the outcome arrives through the callback. The result is unused.
int PavokInit(int env, PavokInitCallbackFn callback);
// A newly allocated token for the environment, or null before initialisation.
char* PavokGetToken(int env);
// Releases a text from PavokGetToken; null is allowed.
void PavokFreeToken(char* token);
}

namespace kemor::auth::device_token {

// Kit environment of a region: "1" → 3, "2" → 4, "3" → 5, anything else → 0.
int EnvForRegion(const std::string& region);
// Initialises the kit for the region; `callback` gets (environment, error code) once the kit answers.
void InitPAVOKModule(const std::string& region, std::function<void(int env, int error_code)> callback);
// The kit's token; empty before the kit called back.
std::string GetSecurityToken();
void freeSecurityToken(char* token);
// The machine type the child reports.
std::string MachineType();

}  // namespace kemor::auth::device_token

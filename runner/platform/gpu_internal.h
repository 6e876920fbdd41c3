// Shared helpers of the two device forms (inside the platform layer only).
#pragma once
#include <string>

#include "platform/gpu.h"

namespace plat::gpu_detail {

extern int32_t g_removedReason;  // non-zero: the device is removed with this reason
extern int32_t g_createFailure[8];
extern std::string g_lastShaderLog;

uint32_t FullMipCount(uint32_t width, uint32_t height);
uint32_t FormatBytes(GpuFormat format);
bool IsDepthFormat(GpuFormat format);
bool IsTextureFormat(GpuFormat format);
// maxConstantBytes: the device's largest constant buffer.
int32_t ValidateBuffer(const GpuBufferDesc& desc, const void* initial, uint32_t maxConstantBytes);
int32_t ValidateTexture(const GpuTexture2DDesc& desc, const GpuSubresourceData* initial, uint32_t maxSize,
                        uint32_t maxSamples, uint32_t* mipCount);
int32_t ValidateView(GpuResource* resource, uint32_t bind);
int32_t PickLevel(const int32_t* levels, uint32_t count, int32_t highest, int32_t* level);
int32_t InjectedCreateFailure(GpuDriverType driver, const int32_t* levels, uint32_t count);

int32_t GlCreateDevice(PlatWindow* window, GpuDriverType driver, uint32_t flags, const int32_t* levels,
                       uint32_t levelCount, GpuDevice** device, int32_t* level);

}  // namespace plat::gpu_detail

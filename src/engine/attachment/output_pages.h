#ifndef KQS_ENGINE_ATTACHMENT_OUTPUT_PAGES_H
#define KQS_ENGINE_ATTACHMENT_OUTPUT_PAGES_H

#include <cstddef>
#include <cstdint>

namespace kqs::engine::attachment {

/// Asks the kernel to back a large, freshly allocated and not yet written
/// output buffer with huge pages. A 64 MiB buffer otherwise takes 16384
/// page faults on first write, which on virtual machines cost more than the
/// cipher and hash together; with 2 MiB pages it takes 32. Only a hint: the
/// contents are unchanged, failure and small buffers are ignored, and
/// systems without the call do nothing.
void prefer_huge_pages(std::uint8_t* data, std::size_t size) noexcept;

}  // namespace kqs::engine::attachment

#endif

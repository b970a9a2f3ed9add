#include "engine/crypto/hkdf.h"

#include <algorithm>
#include <cstring>

#include "engine/crypto/hmac.h"

namespace kqs::engine {

void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::uint8_t* out,
                 std::size_t size) {
  HmacSha256Output prk = hmac_sha256(salt, ikm);
  const ByteView prk_view(prk.data(), prk.size());

  // Every T(i) is an HMAC under PRK: the key is set up once.
  const HmacSha256 keyed(prk_view);
  HmacSha256Output block;  // T(i)
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < size; ++counter) {
    HmacSha256 mac = keyed.clone();
    if (counter > 1) mac.update(block.view());
    mac.update(info);
    mac.update(ByteView(&counter, 1));
    block = mac.finish();
    const std::size_t take = std::min(size - done, block.size());
    std::memcpy(out + done, block.data(), take);
    done += take;
  }
}

}  // namespace kqs::engine

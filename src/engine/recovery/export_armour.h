#ifndef KQS_ENGINE_RECOVERY_EXPORT_ARMOUR_H
#define KQS_ENGINE_RECOVERY_EXPORT_ARMOUR_H

#include <string>
#include <string_view>

#include "engine/bytes.h"

namespace kqs::engine::recovery {

/// The text wrapping of a key export file: a header line, base64 lines and a
/// footer line.
inline constexpr std::string_view kExportHeader = "-----BEGIN MEGOLM SESSION DATA-----";
inline constexpr std::string_view kExportFooter = "-----END MEGOLM SESSION DATA-----";

/// The bytes between the first header line and the footer line after it:
/// LF or CRLF endings, a missing final newline, text around the block and
/// whitespace inside it are accepted; the base64 may carry "=" padding.
/// Throws Error(BadMessage) when either line is missing or the base64 does
/// not decode. The bytes are the encrypted file, public.
Bytes unwrap_export(std::string_view text);

/// The file text for `blob`: header, standard base64 of 72 bytes (96
/// characters) per line with padding on the last line only, footer, each
/// line ending in LF.
std::string wrap_export(ByteView blob);

}  // namespace kqs::engine::recovery

#endif

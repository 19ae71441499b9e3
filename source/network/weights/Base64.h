#pragma once

#include <string>
#include <vector>

// Decodes standard base64 text (alphabet A-Z a-z 0-9 + /) into little-endian binary32 values and
// appends them to `out` (what `out` already holds stays in front).
//
// Decoding runs from the first character up to the end of the text or up to the first character
// outside the alphabet, whichever comes first ('=', NUL, blanks and line breaks all end it); the
// rest is ignored and nothing is reported. Bits left over at the stop are dropped, so a correctly
// padded text yields exactly the bytes it encodes. A trailing group of one to three bytes that does
// not make a whole value is dropped. Keeps no state between calls; safe on several threads at once.
// Only allocation can fail (std::bad_alloc).
void decodeBase64Floats (const std::string& text, std::vector<float>& out);

#pragma once

// The framework's XML reader decodes UTF-8 without bounds: a multi-byte
// sequence cut off at the end of the text makes it read past the buffer.
// Whatever reads a state document checks its text with this first.

namespace tovo
{
    /** Strict UTF-8 check (RFC 3629) of up to maxBytes, ending early at a zero byte. */
    inline bool isStrictUtf8 (const unsigned char* text, int maxBytes) noexcept
    {
        for (int i = 0; i < maxBytes && text[i] != 0;)
        {
            const auto lead = text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

            if      (lead >= 0xc2 && lead <= 0xdf) { extra = 1; }
            else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }
            else if (lead == 0xed)                 { extra = 2; high = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef) { extra = 2; }
            else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
            else if (lead >= 0xf1 && lead <= 0xf3) { extra = 3; }
            else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }
            else                                   { return false; }

            if (i + extra >= maxBytes)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto c = text[i + k];

                if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
                    return false;
            }

            i += extra + 1;
        }

        return true;
    }
}

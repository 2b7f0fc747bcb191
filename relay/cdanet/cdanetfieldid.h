// relay/cdanet/cdanetfieldid.h -- CDAnetFieldId: a CDAnet field id as the layouts write it ("C04"),
// together with the number under which the dictionaries and the error table index it.
#pragma once

// Every CDAnet field id is a letter and two digits. Such an id has a key, the letter's place in the
// alphabet times 100 plus the number, the same for either letter case; any other text has no key
// (-1) and is found by its text. The constructor is implicit and constexpr, so that where a layout
// writes a literal the compiler folds the key to a constant and a read costs no id comparison. The
// text is not owned; a literal or a caller's string that outlives the call.
class CDAnetFieldId {
public:
    static constexpr int kKeyCount = 26 * 100; // keys run from 0 (A00) to kKeyCount - 1 (Z99)

    constexpr CDAnetFieldId(const char* text) : m_text(text), m_key(keyOf(text)) {} // NOLINT: implicit

    constexpr const char* text() const { return m_text; }
    constexpr int key() const { return m_key; }

    static constexpr int keyOf(const char* text)
    {
        if (text == nullptr) return -1;
        const char c = text[0];
        const int letter = c >= 'A' && c <= 'Z' ? c - 'A' : (c >= 'a' && c <= 'z' ? c - 'a' : -1);
        if (letter < 0 || !isDigit(text[1]) || !isDigit(text[2]) || text[3] != '\0') return -1;
        return letter * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    }

private:
    static constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

    const char* m_text;
    int m_key;
};

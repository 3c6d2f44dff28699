// CTypedValue: one value in a stream's own layout, as the write and read commands name
// it on the command line.
//
// Values are written as "type:value": u8:7 u16:7 u32:7 u64:7 i32:-7 text:hello
// counted:hello hex:00ff. Numbers are decimal or 0x-prefixed hex and must fit their
// type. In the stream each value is its bare little-endian image: text is its
// characters and one 0 byte, counted text a u32 length and the characters, hex the
// raw bytes. Types to read are named alone (u8 ... u64, i32, text, counted) or as
// hex:N for N raw bytes.
//
// Parse and ParseType raise CToolError whose message says what is wrong with the
// argument ("u8:300: 300 does not fit in u8 (0 to 255)"); the caller tells where it was
// given (the program: as a usage error, before any file is opened).
#ifndef SORVEL_TOOLS_TEXT_TYPEDVALUE_H
#define SORVEL_TOOLS_TEXT_TYPEDVALUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTypedValue {
public:
    enum EType { typeU8, typeU16, typeU32, typeU64, typeI32, typeText, typeCounted, typeHex };

    // A value to write: "type:value".
    static CTypedValue Parse(const std::string& strArgument);
    // A type to read: "u32", "text", "hex:16".
    static CTypedValue ParseType(const std::string& strArgument);

    EType GetType() const noexcept { return m_eType; }
    // The value's image in a stream, appended to bytes.
    void Encode(std::vector<uint8_t>& bytes) const;
    // Decodes a value of this type from the nSize bytes at pb, starting at *pnOffset,
    // and moves *pnOffset past it. Numbers come out in decimal, text and counted text
    // as their characters, hex as lower-case digits. Raises CToolError when the value
    // would run past nSize, saying where it starts and where the bytes end.
    std::string Decode(const uint8_t* pb, size_t nSize, size_t* pnOffset) const;

private:
    CTypedValue(EType eType, uint64_t nNumber, std::string strBytes) noexcept;

    EType m_eType;           // the value's type
    uint64_t m_nNumber;      // a number's value (an i32's two's complement); hex:N's N when read
    std::string m_strBytes;  // the characters of text and counted text, the bytes of hex
};

#endif  // SORVEL_TOOLS_TEXT_TYPEDVALUE_H

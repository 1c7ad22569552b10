// Field classes, field lists and the stored forms of values.
#include "store/fields.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "corebase.h"
#include "store/recordformat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ten bytes are enough for any input, since 64 bits in groups of seven make at most ten groups.
Bytes compactBytes(uint64_t value) {
    uint8_t out[10];
    uint32_t n = encodeCompact(value, out);
    return Bytes(out, out + n);
}

// Each byte holds seven value bits above a low bit that says whether another byte follows. So 200
// = 1 * 128 + 72 becomes (1 << 1) | 1 = 0x03 and then 72 << 1 = 0x90. The full 64-bit value needs
// ten bytes, the first of which carries a single value bit.
TEST(CompactInteger, EncodesSevenBitGroupsMostSignificantFirst) {
    struct Case {
        uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x02}},
        {127, {0xFE}},
        {128, {0x03, 0x00}},
        {200, {0x03, 0x90}},
        {0xFFFFFFFFull, {0x1F, 0xFF, 0xFF, 0xFF, 0xFE}},
        {~0ull, {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compactBytes(c.value), c.bytes) << c.value;
        uint64_t back = 0;
        // The decoder returns the number of bytes it used, so this also proves that it reads
        // exactly as far as the encoder wrote.
        EXPECT_EQ(decodeCompact(c.bytes.data(), c.bytes.data() + c.bytes.size(), 64, &back),
                  c.bytes.size());
        EXPECT_EQ(back, c.value);
    }
}

// A value wider than the requested width is no error: the surplus high bits are dropped and the
// call still reports its bytes. Here 0x12345678 read as 16 bits gives 0x5678.
TEST(CompactInteger, DecodingKeepsTheFieldWidthAndStopsAtTheEnd) {
    Bytes big = compactBytes(0x12345678ull);
    uint64_t value = 0;
    ASSERT_GT(decodeCompact(big.data(), big.data() + big.size(), 16, &value), 0u);
    EXPECT_EQ(value, 0x5678u);
    // A continuation bit on the last available byte: the value is cut off.
    Bytes cut = {0x03};
    // Zero means failure for cut and for empty input alike. It can't be confused with success,
    // because a decoded value takes at least one byte.
    EXPECT_EQ(decodeCompact(cut.data(), cut.data() + cut.size(), 32, &value), 0u);
    EXPECT_EQ(decodeCompact(cut.data(), cut.data(), 32, &value), 0u);
}

// The expected bytes differ from standard UTF-8 for surrogates: each half is encoded as a
// three-byte sequence of its own, which also lets a lone surrogate such as D800 survive the round
// trip.
TEST(Utf8, EncodesEveryUtf16UnitOnItsOwn) {
    struct Case {
        std::wstring text;
        Bytes bytes;
    } cases[] = {
        {L"C:", {0x43, 0x3A}},
        {L"\u00E9", {0xC3, 0xA9}},
        {L"\u20AC", {0xE2, 0x82, 0xAC}},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), {0xED, 0xA0, 0x80}},
        // Above U+FFFF: the two surrogates, three bytes each (not the four-byte form).
        {utf16::fromUnits(u"\xD83D\xDE00", 2), {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer;
        uint32_t byteCount = 0;
        toUtf8(buffer, c.text.c_str(), &byteCount);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + byteCount), c.bytes);
        // The terminator lies behind the counted bytes and is not part of byteCount.
        EXPECT_EQ(buffer[byteCount], 0);
        // The bound covers the worst case per wide character: where wchar_t holds a whole code
        // point, one character can become two surrogates of three bytes each, hence six, plus one
        // byte for the terminator.
        EXPECT_GE(buffer.size(), 6 * c.text.size() + 1);
        wchar_t back[16];
        fromUtf8N(back, 16, c.bytes.data(), c.bytes.size());
        // For the last case this also needs the decoder to join the two halves again where wchar_t
        // is wider than 16 bits, since that is how fromUnits built the text.
        EXPECT_EQ(std::wstring(back), c.text);
    }
}

// The capacity counts the terminator: room for three wide characters yields two of text. Input
// that ends in the middle of a sequence must not make the decoder read on past its size.
TEST(Utf8, DecoderIsBoundedByBufferAndInput) {
    const uint8_t text[] = {'a', 'b', 'c', 'd', 0};
    wchar_t out[3];
    EXPECT_EQ(fromUtf8(out, 3, text), 2u);
    EXPECT_EQ(std::wstring(out), L"ab");
    // A lead byte that promises more continuation bytes than there are.
    const uint8_t truncated[] = {0xE2, 0x82};
    wchar_t one[4];
    EXPECT_EQ(fromUtf8N(one, 4, truncated, sizeof truncated), 1u);
    // A stray continuation byte gives its six low bits.
    const uint8_t stray[] = {0xA9};
    fromUtf8N(one, 4, stray, 1);
    EXPECT_EQ(one[0], 0x29);
}

// The border lies at 127 characters, which with the terminator fill 128. The count of outstanding
// allocations shows that a heap text is given back both when a short text replaces it and when the
// field is destroyed.
TEST(TextField, ShortTextsStayInlineLongOnesGoToTheHeap) {
    long before = quilm_outstanding();
    {
        TextField field(L"T");
        EXPECT_TRUE(field.isNull());
        EXPECT_STREQ(field.getText(), L"");
        std::wstring t127(127, L'x'), t128(128, L'y');
        field.setText(t127.c_str());
        EXPECT_FALSE(field.onHeap());
        EXPECT_FALSE(field.isNull());
        field.setText(t128.c_str());
        EXPECT_TRUE(field.onHeap());
        EXPECT_EQ(std::wstring(field.getText()), t128);
        // Taken while the long text is on the heap, so that the drop by exactly one below belongs
        // to that one buffer.
        long withHeap = quilm_outstanding();
        field.setText(L"short");
        EXPECT_FALSE(field.onHeap());
        EXPECT_EQ(quilm_outstanding(), withHeap - 1);
        // A null text: no text, the null flag stays as it was.
        field.setText(nullptr);
        EXPECT_EQ(field.getText(), nullptr);
        EXPECT_FALSE(field.isNull());
        EXPECT_EQ(field.storedSize(), 6u);
    }
    // Compared only after the inner scope has ended, when the field and the local strings are
    // destroyed.
    EXPECT_EQ(quilm_outstanding(), before);
}

// The new text may point into the buffer that is about to be replaced, so setText has to copy
// before it releases or overwrites anything. The first call goes from heap to heap (300 - 10 = 290
// characters), the second from heap to inline storage (290 - 200 = 90).
TEST(TextField, SettingFromItsOwnTextKeepsIt) {
    TextField field(L"T");
    std::wstring longText(300, L'q');
    field.setText(longText.c_str());
    field.setText(field.getText() + 10);
    EXPECT_EQ(std::wstring(field.getText()), std::wstring(290, L'q'));
    field.setText(field.getText() + 200);
    EXPECT_EQ(std::wstring(field.getText()), std::wstring(90, L'q'));
}

// Covers one field of each type. Setters take raw values and getters return signed ones, so 0xFF
// stored as an 8-bit value reads back as -1.
TEST(Field, NewFieldsAreNullAndZeroAndAccessorsFollowTheTypes) {
    FieldList list;
    ASSERT_TRUE(addField(list, L"A", kFieldInt8));
    ASSERT_TRUE(addField(list, L"B", kFieldInt16));
    ASSERT_TRUE(addField(list, L"C", kFieldInt32));
    ASSERT_TRUE(addField(list, L"D", kFieldInt64));
    ASSERT_TRUE(addField(list, L"E", kFieldText));
    ASSERT_TRUE(addField(list, L"F", kFieldHex));
    EXPECT_EQ(fieldCount(list), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(fieldAt(list, i)->isNull());
        // The type constants run from 1 to 6 in the order in which the fields were added above;
        // other code that walks types by number depends on this order.
        EXPECT_EQ(fieldAt(list, i)->type(), i + 1);
    }
    // Integer fields report their width plus two, for example 4 + 2 = 6 for 32 bits; a text that
    // is still unset reports 6 and an unset byte string 1.
    const uint32_t sizes[] = {3, 4, 6, 10, 6, 1};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(fieldAt(list, i)->storedSize(), sizes[i]);
    findField(list, L"A")->setInt8(0xFF);
    findField(list, L"B")->setInt16(0xFFFF);
    findField(list, L"C")->setInt32(0xFFFFFFFF);
    findField(list, L"D")->setInt64(-5);
    EXPECT_EQ(findField(list, L"A")->getInt8(), -1);
    EXPECT_EQ(findField(list, L"B")->getInt16(), -1);
    EXPECT_EQ(findField(list, L"C")->getInt32(), -1);
    EXPECT_EQ(findField(list, L"D")->getInt64(), -5);
    EXPECT_FALSE(findField(list, L"C")->isNull());
    // Asking an integer field for text gives a null pointer, not its digits, so callers must look
    // at the type first.
    EXPECT_EQ(findField(list, L"C")->getText(), nullptr);
}

// Names are compared with case and over their whole length. With a duplicate name, findField
// reaches the earlier field only; the later one can be had by position.
TEST(FieldList, LookupIsExactAndAddFieldRejectsBadInput) {
    FieldList list;
    ASSERT_TRUE(addField(list, L"PATHNAME", kFieldText));
    ASSERT_TRUE(addField(list, L"PATHNAME", kFieldInt32));  // duplicates are not rejected
    EXPECT_EQ(findField(list, L"pathname"), nullptr);
    EXPECT_EQ(findField(list, L"PATH"), nullptr);
    EXPECT_EQ(findField(list, L"PATHNAME")->type(), kFieldText);  // the first match
    // Types outside 1 to 6 and a null name are refused, and a refused call leaves the list as it
    // was, as the count at the end shows.
    EXPECT_FALSE(addField(list, L"X", 7));
    EXPECT_FALSE(addField(list, L"X", 0));
    EXPECT_FALSE(addField(list, nullptr, kFieldInt32));
    EXPECT_EQ(fieldCount(list), 2u);
}

// The field after the 256th is refused and the list keeps the 256 it has.
TEST(FieldList, HoldsAtMost256Fields) {
    FieldList list;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(addField(list, std::to_wstring(i).c_str(), kFieldInt8));
    }
    EXPECT_FALSE(addField(list, L"one too many", kFieldInt8));
    EXPECT_EQ(fieldCount(list), 256u);
}

// A copied list must own its values. The name of 200 characters is longer than the inline limit,
// so the test covers a heap text, where sharing the pointer would leave two fields with one
// buffer.
TEST(FieldList, CloneAndAssignCopyClassNameValueAndNullFlag) {
    FieldList source;
    addField(source, L"ID", kFieldInt32);
    addField(source, L"NAME", kFieldText);
    addField(source, L"BYTES", kFieldHex);
    source.at(0)->setInt32(42);
    std::wstring longName(200, L'n');
    source.at(1)->setText(longName.c_str());
    const uint8_t hex[] = {3, 1, 2, 3};
    static_cast<HexField*>(source.at(2))->setHex(hex);

    FieldList copy = cloneFields(source);
    ASSERT_EQ(fieldCount(copy), 3u);
    EXPECT_EQ(copy.at(0)->getInt32(), 42);
    EXPECT_FALSE(copy.at(0)->isNull());
    EXPECT_EQ(std::wstring(copy.at(1)->getText()), longName);
    // Equal text at a different address: changing or destroying one list cannot touch the other.
    EXPECT_NE(copy.at(1)->getText(), source.at(1)->getText());
    EXPECT_EQ(memcmp(static_cast<HexField*>(copy.at(2))->getHex(), hex, 4), 0);

    FieldList target;
    addField(target, L"OTHER", kFieldInt8);
    // Assignment replaces the whole list rather than appending to it: the field OTHER is gone and
    // ID stands at position 0.
    assignFields(target, source);
    ASSERT_EQ(fieldCount(target), 3u);
    EXPECT_STREQ(target.at(0)->name(), L"ID");
    clearFields(target);
    EXPECT_EQ(fieldCount(target), 0u);
}

// Nine fields are the smallest number that needs a second bitmap byte. Field 0 maps to 0x80 of the
// first byte and field 8 to 0x80 of the second, so both the bit order and the step to the next
// byte are checked.
TEST(RecordBody, NullBitmapPutsTheFirstFieldInTheTopBit) {
    for (int nullField : {0, 8}) {
        FieldList list;
        for (int i = 0; i < 9; ++i) addField(list, std::to_wstring(i).c_str(), kFieldInt8);
        for (int i = 0; i < 9; ++i) {
            // Setting a value clears the null flag even when the value is zero, which leaves
            // nullField as the one null field.
            if (i != nullField) list.at(static_cast<uint32_t>(i))->setInt8(0);
        }
        Bytes out;
        ASSERT_TRUE(encodeRecordBody(list, true, out));
        // Two bitmap bytes and nine values: an 8-bit integer takes one plain byte in the compact
        // form too.
        ASSERT_EQ(out.size(), 2u + 9u);
        Bytes bitmap(out.begin(), out.begin() + 2);
        EXPECT_EQ(bitmap, nullField == 0 ? Bytes({0x80, 0x00}) : Bytes({0x00, 0x80}));
    }
}

// Both forms start with the null bitmap. The plain form stores integers little-endian at full
// width and a text behind a 16-bit byte count. The compact form writes the wider integers and the
// text's byte count as compact integers, so 0x100000000 shrinks from eight bytes to five (0x21
// 0x01 0x01 0x01 0x00) and the count 2 becomes 0x04.
TEST(RecordBody, PlainAndCompactForms) {
    FieldList list;
    addField(list, L"B", kFieldInt8);
    addField(list, L"S", kFieldInt16);
    addField(list, L"I", kFieldInt32);
    addField(list, L"L", kFieldInt64);
    addField(list, L"T", kFieldText);
    list.at(0)->setInt8(7);
    list.at(1)->setInt16(200);
    list.at(2)->setInt32(0);
    list.at(3)->setInt64(0x100000000ll);
    list.at(4)->setText(L"\u00E9");
    Bytes plain, compact;
    ASSERT_TRUE(encodeRecordBody(list, false, plain));
    ASSERT_TRUE(encodeRecordBody(list, true, compact));
    EXPECT_EQ(plain,
              Bytes({0x00, 7, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0xC3, 0xA9}));
    EXPECT_EQ(compact,
              Bytes({0x00, 7, 0x03, 0x90, 0x00, 0x21, 0x01, 0x01, 0x01, 0x00, 0x04, 0xC3, 0xA9}));
    for (bool isCompact : {false, true}) {
        FieldList back = cloneFields(list);
        // The clone already holds the expected values, so they are overwritten first; otherwise a
        // decoder that stored nothing would pass.
        for (uint32_t i = 0; i < 5; ++i) back.at(i)->setInt64(0);
        back.at(4)->setText(L"zz");
        const Bytes& body = isCompact ? compact : plain;
        size_t consumed = 0;
        ASSERT_TRUE(decodeRecordBody(body.data(), body.size(), isCompact, back, &consumed));
        EXPECT_EQ(consumed, body.size());
        EXPECT_EQ(back.at(1)->getInt16(), 200);
        EXPECT_EQ(back.at(3)->getInt64(), 0x100000000ll);
        EXPECT_STREQ(back.at(4)->getText(), L"\u00E9");
        // Every shorter prefix of the body is refused.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            EXPECT_FALSE(decodeRecordBody(body.data(), cut, isCompact, back)) << cut;
        }
    }
}

// The layout of a walk must find every value where the full decoder reads it, and refuse
// exactly the bodies the decoder refuses: generated column lists and values in both forms, the
// whole body with and without bytes behind it, every cut of it, and bytes of no body at all
// (long runs of continuation bytes among them, so that an integer runs past eight bytes and past
// the data's end).
TEST(BodyLayout, FindsEveryValueAndRefusesWhatTheDecoderRefuses) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(4242);
    const uint32_t types[] = {kFieldInt8, kFieldInt16, kFieldInt32, kFieldInt64, kFieldText};
    const std::wstring texts[] = {L"", L"a", L"lib.so", std::wstring(200, L'x'), L"\u00E9\u212A"};
    // Both outcomes are counted, because a generator that produced only one of them would leave
    // half of the comparison untested.
    size_t laid = 0;
    size_t refused = 0;
    // Both the layout and the decoder answer on `bytes`; where both accept, every value at its
    // offset reads as the full decode has it.
    auto agree = [&](const FieldList& columns, bool compact, const Bytes& bytes, size_t size) {
        const BodyLayout layout(columns, compact);
        std::vector<uint32_t> offsets(columns.size() + 1, 0);
        FieldList whole = cloneFields(columns);
        const bool decoded = decodeRecordBody(bytes.data(), size, compact, whole);
        const bool placed = layout.lay(bytes.data(), size, offsets.data());
        EXPECT_EQ(placed, decoded) << "size " << size << (compact ? " compact" : " plain");
        // After a refusal the offsets and the half-filled list carry no meaning, so nothing is
        // compared.
        if (!placed || !decoded) {
            ++refused;
            return;
        }
        ++laid;
        for (uint32_t i = 0; i < columns.size(); ++i) {
            FieldList one = cloneFields(columns);
            // Reads a single value from its offset alone. The position i is passed as well, and
            // the null flag must agree with that of the full decode. A failed assertion leaves
            // only the lambda; the outer rounds go on.
            ASSERT_TRUE(decodeRecordField(bytes.data(), size, compact, offsets[i], i, *one.at(i)));
            EXPECT_EQ(one.at(i)->isNull(), whole.at(i)->isNull()) << i;
            if (columns.at(i)->type() == kFieldText) {
                EXPECT_STREQ(one.at(i)->getText(), whole.at(i)->getText()) << i;
            } else {
                EXPECT_EQ(one.at(i)->getInt64(), whole.at(i)->getInt64()) << i;
            }
        }
    };
    for (int round = 0; round < 300; ++round) {
        FieldList columns;
        // From zero to nine columns, so that lists without columns and bitmaps of two bytes both
        // occur.
        const uint32_t n = rng() % 10;
        for (uint32_t i = 0; i < n; ++i) {
            // About one column in forty is a byte string. It has no stored form, so the decoder
            // refuses such a record, and the layout has to refuse it too.
            const uint32_t type = rng() % 40 == 0 ? kFieldHex : types[rng() % 5];
            ASSERT_TRUE(addField(columns, (L"C" + std::to_wstring(i)).c_str(), type));
            Field* field = columns.at(i);
            if (type == kFieldText) {
                field->setText(texts[rng() % 5].c_str());
            } else {
                // Values of every compact length, up to the ten bytes of a full 64-bit value.
                field->setInt64(static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32 | rng()) >>
                                                     (rng() % 64)));
            }
            // The null flag is set after the value, so the value stays in the body and the layout
            // still has to step over it.
            if (rng() % 4 == 0) field->setNull(true);
        }
        for (const bool compact : {false, true}) {
            Bytes body;
            ASSERT_TRUE(encodeRecordBody(columns, compact, body));
            const size_t length = body.size();
            for (size_t cut = 0; cut <= length; ++cut) agree(columns, compact, body, cut);
            Bytes behind = body;
            for (int k = 0; k < 16; ++k) behind.push_back(static_cast<uint8_t>(rng()));
            agree(columns, compact, behind, behind.size());
            Bytes noise(rng() % 40);
            // About two thirds of the bytes are 0xFF, whose low bit announces another byte, which
            // makes long chains of continuations likely.
            for (uint8_t& byte : noise) byte = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0xFF);
            for (size_t cut = 0; cut <= noise.size(); ++cut) agree(columns, compact, noise, cut);
        }
    }
    EXPECT_GT(laid, 1000u);
    EXPECT_GT(refused, 1000u);
}

// Null marks a field but does not remove its bytes: both bits are set (0xC0), then 5 follows as
// 0x0A and the empty text as the count 0x00. A reader that skipped the values of null fields would
// lose its place in the body.
TEST(RecordBody, NullFieldsAreWrittenWithTheirValueAndReadBackNull) {
    FieldList list;
    addField(list, L"I", kFieldInt32);
    addField(list, L"T", kFieldText);
    list.at(0)->setInt32(5);
    list.at(0)->setNull(true);
    Bytes body;
    ASSERT_TRUE(encodeRecordBody(list, true, body));
    EXPECT_EQ(body, Bytes({0xC0, 0x0A, 0x00}));
    FieldList back = cloneFields(list);
    // Clears the null flags copied by the clone and changes the number, so that the flags and the
    // 5 can only come from the body.
    back.at(0)->setInt32(1);
    back.at(1)->setText(L"x");
    ASSERT_TRUE(decodeRecordBody(body.data(), body.size(), true, back));
    EXPECT_TRUE(back.at(0)->isNull());
    EXPECT_TRUE(back.at(1)->isNull());
    EXPECT_EQ(back.at(0)->getInt32(), 5);
}

// Encoding succeeds, yet a byte string leaves only its null bit (0x40 for the second field) and no
// value bytes. The same body is refused when read with that column list, so success in writing
// does not mean the record can be read back.
TEST(RecordBody, ByteStringsHaveNoStoredForm) {
    FieldList list;
    addField(list, L"I", kFieldInt32);
    addField(list, L"H", kFieldHex);
    list.at(0)->setInt32(1);
    Bytes body;
    ASSERT_TRUE(encodeRecordBody(list, true, body));
    EXPECT_EQ(body, Bytes({0x40, 0x02}));
    EXPECT_FALSE(decodeRecordBody(body.data(), body.size(), true, list));
    EXPECT_EQ(list.at(0)->getInt32(), 1);
}

// The count is 16 bits wide and counts bytes, not characters. At two bytes each, 32767 units make
// 65534 bytes; one more would need 65536 and no longer fit. Cutting between units keeps the stored
// text decodable.
TEST(RecordBody, TextsBeyondTheCountLimitAreCutAtAUnit) {
    FieldList list;
    addField(list, L"T", kFieldText);
    // 30000 two-byte units would need 60000 bytes; 40000 need 80000: cut to 32767 units.
    std::wstring text(40000, L'\u00E9');
    list.at(0)->setText(text.c_str());
    Bytes body;
    ASSERT_TRUE(encodeRecordBody(list, false, body));
    // The count follows the single bitmap byte, low byte first.
    uint32_t count = body[1] | (body[2] << 8);
    EXPECT_EQ(count, 65534u);
    EXPECT_EQ(body.size(), 1u + 2u + 65534u);
    FieldList back = cloneFields(list);
    ASSERT_TRUE(decodeRecordBody(body.data(), body.size(), false, back));
    EXPECT_EQ(std::wstring(back.at(0)->getText()), std::wstring(32767, L'\u00E9'));
}

TEST(Utf16, SplitsAndJoinsCodePointsAndKeepsLoneSurrogates) {
    // The literal is split before the b because b is a hexadecimal digit and would otherwise be
    // taken into the escape in front of it.
    std::u16string units =
        u"a\xD83D\xDE00"
        u"b\xDC80";
    std::wstring wide = utf16::fromUnits(units.data(), units.size());
    EXPECT_EQ(utf16::toUnits(wide.c_str()), units);
    EXPECT_EQ(utf16::unitCount(wide.c_str()), units.size());
    if (!utf16::kWideIsUtf16) {
        // Five units become four wide characters where wchar_t holds a code point: the pair is
        // joined into U+1F600, while the lone DC80 stays as it is.
        EXPECT_EQ(wide.size(), 4u);
        EXPECT_EQ(static_cast<uint32_t>(wide[1]), 0x1F600u);
    }
    std::string le = utf16::toUtf16le(L"ID");
    EXPECT_EQ(le, std::string("I\0D\0", 4));
    // The odd fifth byte is half a unit and is dropped.
    EXPECT_EQ(utf16::fromUtf16le(reinterpret_cast<const uint8_t*>("I\0D\0X"), 5), L"ID");
}

}  // namespace

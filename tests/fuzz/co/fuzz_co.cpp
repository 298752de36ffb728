// Arbitrary text to the protocol core's parsers and to the gateway value
// texts.  The first byte picks a data type; the rest is the text.  What
// parses must come back through its canonical form.
#include "access/ParamValue.h"
#include "co/co_base64.h"
#include "co/co_protocol.h"
#include "co/co_value.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int type = data[0] & 0x3F;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<uint8_t> bytes(text.size());
    const long n = co_base64_decode(text.data(), text.size(), bytes.data(), bytes.size());
    if (n >= 0) {
        std::vector<char> again(co_base64_encoded_size(static_cast<size_t>(n)) + 1);
        co_base64_encode(bytes.data(), static_cast<size_t>(n), again.data(), again.size());
        std::vector<uint8_t> back(static_cast<size_t>(n) + 1);
        if (co_base64_decode(again.data(), again.size() - 1, back.data(), back.size()) != n
            || !std::equal(bytes.begin(), bytes.begin() + n, back.begin()))
            std::abort();
    }

    co::Number number;
    co::parseNumber(text, number);
    co::Bytes value;
    co::parseDefaultValue(type, text, 5, value);
    if (co_type_size(type) > 0 && value.size() != static_cast<size_t>(co_type_size(type)))
        std::abort();
    double d;
    co::parseReal(text, d);

    QByteArray parsed;
    const QString qtext = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
    if (CParamValue::parseGateway(type, qtext, parsed) && !co_type_is_real(type)) {
        // Numbers and Base64 come back byte for byte.  Text bytes that read
        // as UTF-8 although written as Latin-1 change their bytes once, so a
        // string's text form is checked for being stable instead.
        QByteArray again;
        const QString canonical = CParamValue::formatGateway(type, parsed);
        if (!CParamValue::parseGateway(type, canonical, again))
            std::abort();
        if (type == CO_TYPE_VISIBLE_STRING ? CParamValue::formatGateway(type, again) != canonical : again != parsed)
            std::abort();
    }
    CParamValue::format(type, parsed, data[0] >> 6);
    return 0;
}

#include "dataentry/qvtCTeDataSets.h"

#include "platform/rtl/Utf8.h"

namespace qvt {

TXmlField::TXmlField(TComponent* owner) : TStringField(owner) {}

void TXmlField::SetEnum(const std::string& value)
{
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        enum_.Add(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

void TXmlField::ValidarConteudo()
{
    const std::string text = AsString();
    if (enum_.Count() == 0 || text.empty())
        return;
    for (const std::string& allowed : enum_)
        if (SameText(allowed, text))
            return;
    throw EqvtDataSetException(Format("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s", {text, FieldName(), DisplayLabel(), GetDica()}));
}

} // namespace qvt

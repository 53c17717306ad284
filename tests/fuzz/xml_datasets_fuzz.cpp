// CT-e XML into the data-entry component's datasets, as the XML conversion
// of the main component does it: a batch ("<enviCTe ") through the batch
// section, anything else (a processed CT-e) through the printing section;
// then out again as XML. Also the dictionary-XML datasets: an input that is
// a dictionary ("<dicionario") builds its datasets, and every input is a
// value and a template of the template language over a fixed dictionary.
//
// The layout comes from the first versao="<layout>" of the text, else
// "3.00". As in the TX2 target, one component per layout and section is
// built once and emptied before each input.
//
// Promises checked: what the datasets write back is well-formed XML, and it
// reads into fresh datasets that write it again unchanged (values written
// with an entity reference in them aside: those pass as they stand, on
// purpose, so a second reading takes them one level down).

#include "FuzzSupport.h"

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/qvtCTeDataSet.h"
#include "dataentry/qvtCTeDataSets.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/xml/XmlDocument.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

std::map<std::string, std::unique_ptr<qvt::TqvtCTeDataSet>>& Components()
{
    static std::map<std::string, std::unique_ptr<qvt::TqvtCTeDataSet>> components;
    return components;
}

// Two linked datasets, a field of each kind the dictionary knows.
const char* const kDicionario = R"(<?xml version="1.0" encoding="UTF-8"?>
<dicionario>
  <I>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="nome" tamanho="600" requerido="s" visible="s" tpnode="elemento"/>
      <campo nome="versao" tamanho="4" visible="s" tpnode="atributo"/>
      <campo nome="modal" tamanho="2" visible="s" tpnode="elemento" enum="01,02"/>
      <campo nome="xVazio" tamanho="10" visible="s" tpnode="elemento" tagvazia="s"/>
    </campos>
    <mestre/>
  </I>
  <D>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="handle_i" tamanho="10"/>
      <campo nome="xProd" tamanho="60" visible="s" tpnode="elemento"/>
    </campos>
    <mestre mastersource="I" masterfield="handle" keyfield="handle_i"/>
  </D>
</dicionario>
)";

void InstallMappings()
{
    for (const std::string& versao : qvt::VERSOES_SUPORTADAS)
        qvt::fuzz::MappingFile(versao);
    qvt::test::WriteAll(qvt::fuzz::Folder() + "dicionario.xml", kDicionario);
    qvt::fuzz::KeepFolderAsItIs();
}

void DictionaryDatasets(const std::string& text)
{
    if (text.find("<dicionario") != std::string::npos) {
        const std::string file = qvt::fuzz::Folder() + "dicionario-entrada.xml";
        qvt::test::WriteAll(file, text);
        Expect([&] {
            qvt::TqvtXMLDataSet dados;
            dados.SetXMLDicionario(file);
            dados.SetActiveMasterSource(true);
            dados.Incluir();
            for (const auto& dataSet : dados.ListDataSets()) {
                Expect([&] { dados.IncluirPart(dataSet->Name()); });
                Expect([&] { dados.ConvertDataSetParaXML(*dataSet); });
                Expect([&] { dados.SalvarPart(dataSet->Name()); });
            }
        });
    }
    Expect([&] {
        qvt::TqvtXMLDataSet dados;
        dados.SetXMLDicionario(qvt::fuzz::Folder() + "dicionario.xml");
        dados.SetActiveMasterSource(true);
        dados.Incluir();
        dados.IncluirPart("I");
        Expect([&] { dados.Campo("nome")->SetAsString(text.substr(0, 512)); });
        Expect([&] { dados.Campo("versao")->SetAsString(text.substr(0, 4)); });
        Expect([&] { dados.ParserConverter(text.substr(0, 512)); });
        Expect([&] { dados.SalvarPart("I"); });
        Expect([&] { dados.IncluirPart("D"); });
        Expect([&] { dados.ParserConverter("<CTe @I(versao)>@I(*)@D(*)</CTe>"); });
    });
}

// A component of the layout and section with no data in it, built as the
// XML conversion builds it.
qvt::TqvtCTeDataSet& EmptyComponent(const std::string& versao, const std::string& section, int slot = 0)
{
    std::unique_ptr<qvt::TqvtCTeDataSet>& component = Components()[versao + "/" + section + "/" + std::to_string(slot)];
    if (component && component->State() == qvt::cteBrowse && component->XsdDataSet()) {
        try {
            component->EmptyDataSets();
            return *component;
        } catch (const qvt::Exception&) {
        }
    }
    component = std::make_unique<qvt::TqvtCTeDataSet>(nullptr);
    component->SetConfigSection(section);
    component->SetMappingFileName(qvt::fuzz::MappingFile(versao));
    component->SetVersao(versao);
    return *component;
}

void WellFormed(const std::string& xml, const char* what)
{
    qvt::XmlDocument document;
    Require(document.LoadXML(xml), what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallMappings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml = qvt::fuzz::Text(data, size);
    DictionaryDatasets(xml);
    if (qvt::fuzz::NamesAFile(xml)) {
        qvt::fuzz::CleanFolder();
        return 0;
    }
    const bool batch = xml.find("<enviCTe ") != std::string::npos;
    qvt::TqvtCTeDataSet& component = EmptyComponent(qvt::fuzz::XmlLayout(xml), batch ? "XMLENVIO" : "DACTE");
    Expect([&] { component.LoadFromXML(xml); });
    Expect([&] {
        const int count = component.Count();
        component.First();
        for (int i = 0; i < count && !component.Eof(); ++i)
            component.Next();
    });
    std::string written;
    Expect([&] {
        if (!component.XsdDataSet())
            return;
        written = component.XsdDataSet()->AsXML();
        WellFormed(written, "the datasets wrote text that is not well-formed XML");
    });
    if (!written.empty() && written.find('&') == std::string::npos) {
        qvt::TqvtCTeDataSet& again = EmptyComponent(qvt::fuzz::XmlLayout(xml), batch ? "XMLENVIO" : "DACTE", 1);
        try {
            again.LoadFromXML(written);
            Require(again.XsdDataSet()->AsXML() == written, "datasets read from their own XML write it differently");
        } catch (const qvt::Exception& e) {
            qvt::fuzz::Broken(e, "datasets cannot read the XML they wrote");
        }
    }
    if (batch)
        Expect([&] { WellFormed(component.LoteCTe(), "LoteCTe returned text that is not well-formed XML"); });
    qvt::fuzz::CleanFolder();
    return 0;
}

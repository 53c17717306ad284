#pragma once
// TqvtCCeCTeDatasetXControl: our own correction-letter control. It turns a
// correction-letter (CC-e) TX2 text into the unsigned correction-letter event.
//
// Two schema-built dataset sets come from the CC-e mapping file: the event
// (config section ConfigSection, "ENVIAR" for the events component: the
// eventoCTe with its infEvento) and the correction (section "CCe": the
// evCCeCTe with one infCorrecao per corrected field). The correction's root
// dataset is a detail of the event's, one row per event, made with the event.
//
// TX2 text: a header (name=value lines), then the commands of the mapping
// file's "comandos" section (INCLUIR / SALVAR the event, INCLUIRINFCORRECAO /
// SALVARINFCORRECAO a correction) and field lines name=value.
//
// LoteCCe writes one event: its infEvento (no namespace declaration, no
// signature), with the evCCeCTe inside detEvento. Fields left empty are
// completed: tpEvento "110110", the version attributes (from Versao), the
// description and the conditions of use of the layout, and the Id ("ID",
// tpEvento, chCTe, the sequence on two digits: 54 characters). Values are
// plain text, written as the shared escaper has it: a bare "&", "<" and ">"
// escaped, an entity reference already written ("&amp;", "&#233;") standing
// for its character.
//
// Every failure raises EOleException with its message.

#include "dataentry/qvtCCeCTeDatasetX_TLB.h"
#include "dataentry/qvtXsdDatasetCTe.h"
#include "foundations/qvtCTeUtils.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace qvt {

class TDataSet;

class TqvtCCeCTeDatasetXControl : public IqvtCCeCTeDatasetX {
public:
    /// The correction-letter event type.
    static constexpr const char* kTpEventoCCe = "110110";
    /// Description that the layouts accept, without accents.
    static constexpr const char* kDescEvento = "Carta de Correcao";
    /// The conditions of use of a layout, as its schema spells the text
    /// without accents: the 2.00 schemas keep one "mudança" in it, the 3.00
    /// ones do not, and each layout accepts only its own spelling.
    static std::string CondicaoUso(TVersaoManualCTe aVersao);

    TqvtCCeCTeDatasetXControl();
    ~TqvtCCeCTeDatasetXControl() override;
    TqvtCCeCTeDatasetXControl(const TqvtCCeCTeDatasetXControl&) = delete;
    TqvtCCeCTeDatasetXControl& operator=(const TqvtCCeCTeDatasetXControl&) = delete;

    void CreateDatasets() override;
    void Incluir() override;
    void Editar() override;
    void Salvar() override;
    void Cancelar() override;
    void IncluirParte(const std::string& aPartName) override;
    void EditarParte(const std::string& aPartName) override;
    void SalvarParte(const std::string& aPartName) override;
    std::string GetFieldAsString(const std::string& aName) override;
    bool FieldExists(const std::string& aName) override;
    std::string LoteCCe() override;
    std::string LoadFromTx2(const std::string& aTx2) override;
    void First() override;
    void Last() override;
    void Next() override;
    void Prior() override;
    bool Eof() override;
    int32_t Count() override;
    void EmptyDatasets() override;

    std::string MappingFileName() const override { return mappingFileName_; }
    void SetMappingFileName(const std::string& aValue) override { mappingFileName_ = aValue; }
    std::string ConfigSection() const override { return configSection_; }
    void SetConfigSection(const std::string& aValue) override { configSection_ = aValue; }
    std::string Versao() const override { return versao_; }
    void SetVersao(const std::string& aValue) override { versao_ = aValue; }
    std::string IdLote() const override { return idLote_; }
    void SetIdLote(const std::string& aValue) override { idLote_ = aValue; }

    int32_t GetFieldAsInteger(const std::string& aName) override;
    float GetFieldAsFloat(const std::string& aName) override;
    bool GetFieldAsBoolean(const std::string& aName) override;
    TDateTime GetFieldAsDatetime(const std::string& aName) override;
    void SetFieldAsString(const std::string& aName, const std::string& aValue) override;
    void SetFieldAsInteger(const std::string& aName, int32_t aValue) override;
    void SetFieldAsFloat(const std::string& aName, float aValue) override;
    void SetFieldAsBoolean(const std::string& aName, bool aValue) override;
    void SetFieldAsDatetime(const std::string& aName, TDateTime aValue) override;
    void Campo(const std::string& aName, const std::string& aValue) override;

    /// How many times the datasets were built (a settings change builds them again).
    int Construcoes() const { return construcoes_; }

private:
    enum class TEstado { Consulta, Inclusao, Edicao };
    struct TComando {
        std::string dataSet;
        bool incluir;
    };

    void Construir();
    /// The datasets of the current settings: built again when a setting
    /// changed since they were built; raises before the first CreateDatasets.
    void GarantirDatasets();
    std::string Configuracao() const;
    TQvtXSDClientDataSetCTe* DsEvento() const;
    TQvtXSDClientDataSetCTe* DsCorrecao() const;
    TqvtCTeXsdClientDatasetHandler* Parte(const std::string& aNome);
    void LerComandos();
    void ExecutarComando(const std::string& aComando, int aLinha);
    void AoIncluirEvento(TDataSet& aDataSet);
    TField* AcharCampo(const std::string& aNome);
    TField* CampoParaLeitura(const std::string& aNome);
    TField* CampoParaEscrita(const std::string& aNome);
    void CompletarEvento();
    std::string MontarEvento();

    std::string mappingFileName_;
    std::string configSection_;
    std::string versao_;
    std::string idLote_;

    std::unique_ptr<TqvtXSDDatasetCTe> evento_;
    std::unique_ptr<TqvtXSDDatasetCTe> correcao_;
    std::string construidoCom_;
    int construcoes_ = 0;
    TEstado estado_ = TEstado::Consulta;
    std::unordered_map<std::string, TComando> comandos_; // lower-cased word
    std::unordered_map<std::string, TField*> campos_;    // lower-cased field name, first of that name
};

} // namespace qvt

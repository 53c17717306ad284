#pragma once
// TqvtCCeCTeDatasetX: the correction-letter (CC-e) dataset component. It
// turns a CC-e TX2 file into the unsigned correction-letter event through the
// correction-letter control (qvtCCeCTeDatasetX_TLB.h): it holds the four
// settings, makes the control on first use (never when no operation is
// called), hands it the four settings before every call and forwards each
// operation under the same name. It catches nothing: a failing call reaches
// the caller as the control raised it (EOleException).

#include "dataentry/qvtCCeCTeDatasetX_TLB.h"
#include "platform/rtl/Component.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvt {

class TDesignRegistry;

class TqvtCCeCTeDatasetX : public TComponent {
public:
    explicit TqvtCCeCTeDatasetX(TComponent* AOwner);
    /// Frees the control when one was made.
    ~TqvtCCeCTeDatasetX() override;
    std::string ClassName() const override { return "TqvtCCeCTeDatasetX"; }

    // The settings: the setters only store; the getters give the stored
    // value, never the control's. The CC-e mapping file, its config section
    // of the event ("ENVIAR"), the layout version ("3.00") and the batch
    // number (kept for the control; a correction-letter event has no batch).
    const std::string& MappingFileName() const { return fMappingFileName_; }
    void SetMappingFileName(const std::string& Value) { fMappingFileName_ = Value; }
    const std::string& ConfigSection() const { return fConfigSection_; }
    void SetConfigSection(const std::string& Value) { fConfigSection_ = Value; }
    const std::string& IdLote() const { return fIdLote_; }
    void SetIdLote(const std::string& Value) { fIdLote_ = Value; }
    const std::string& Versao() const { return fVersao_; }
    void SetVersao(const std::string& Value) { fVersao_ = Value; }

    // The control's operations (see IqvtCCeCTeDatasetX).
    void CreateDatasets();
    void Incluir();
    void Editar();
    void Salvar();
    void Cancelar();
    void IncluirParte(const std::string& aPartName);
    void EditarParte(const std::string& aPartName);
    void SalvarParte(const std::string& aPartName);
    std::string GetFieldAsString(const std::string& aName);
    bool FieldExists(const std::string& aName);
    std::string LoteCCe();
    std::string LoadFromTx2(const std::string& aTx2);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof();
    int32_t Count();
    void EmptyDatasets();
    int32_t GetFieldAsInteger(const std::string& aName);
    float GetFieldAsFloat(const std::string& aName);
    bool GetFieldAsBoolean(const std::string& aName);
    TDateTime GetFieldAsDatetime(const std::string& aName);
    void SetFieldAsString(const std::string& aName, const std::string& aValue);
    void SetFieldAsInteger(const std::string& aName, int32_t aValue);
    void SetFieldAsFloat(const std::string& aName, float aValue);
    void SetFieldAsBoolean(const std::string& aName, bool aValue);
    void SetFieldAsDatetime(const std::string& aName, TDateTime aValue);
    void Campo(const std::string& aName, const std::string& aValue);

    /// The control, or null while no operation was called.
    const IqvtCCeCTeDatasetX* Controle() const { return FCCeCTeDataset_.get(); }

private:
    /// The control, made on first use, with the four settings pushed.
    IqvtCCeCTeDatasetX& ControleAtualizado();

    std::unique_ptr<IqvtCCeCTeDatasetX> FCCeCTeDataset_;
    std::string fMappingFileName_;
    std::string fConfigSection_;
    std::string fIdLote_;
    std::string fVersao_;
};

namespace qvtCCeCTeDataSetAdapter {

/// Puts TqvtCCeCTeDatasetX on the palette page "Zelto CTe", after the
/// classes already there.
void Register(TDesignRegistry& aRegistry);

} // namespace qvtCCeCTeDataSetAdapter

} // namespace qvt

#pragma once
// The correction-letter control as the library knows it: its interface, the
// palette page its component sits on, and the two functions that make and
// free a control object under one process-wide lock.
//
// The control is our own engine (TqvtCCeCTeDatasetXControl): it reads a
// correction-letter (CC-e) TX2 text into schema-built datasets configured by
// the CC-e mapping file and writes the unsigned correction-letter event.
// Every failing call raises EOleException with the control's message, as a
// failing call of an outside control reaches the component.

#include "platform/rtl/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvt {

/// Text of the palette page of the correction-letter component (the page of
/// the other components too).
inline constexpr const char* _dtlOcxPage = "Zelto CTe";

/// The operations of the correction-letter control, in interface order.
class IqvtCCeCTeDatasetX {
public:
    virtual ~IqvtCCeCTeDatasetX() = default;

    /// Builds the datasets from the mapping file's config section (the
    /// event) and its "CCe" section (the corrections).
    virtual void CreateDatasets() = 0;
    /// Appends an event and opens it for its fields.
    virtual void Incluir() = 0;
    /// Opens the current event for changes.
    virtual void Editar() = 0;
    /// Posts every pending row and closes the event.
    virtual void Salvar() = 0;
    /// Cancels every pending row and closes the event.
    virtual void Cancelar() = 0;
    /// Appends, edits or posts a row of the dataset of that name ("infCorrecao").
    virtual void IncluirParte(const std::string& aPartName) = 0;
    virtual void EditarParte(const std::string& aPartName) = 0;
    virtual void SalvarParte(const std::string& aPartName) = 0;
    /// The field's value in its dataset's current row.
    virtual std::string GetFieldAsString(const std::string& aName) = 0;
    virtual bool FieldExists(const std::string& aName) = 0;
    /// The unsigned correction-letter event: its infEvento, with the 54
    /// characters of its Id, whose detEvento holds the evCCeCTe.
    virtual std::string LoteCCe() = 0;
    /// Reads the TX2 file into the datasets; the text read.
    virtual std::string LoadFromTx2(const std::string& aTx2) = 0;
    /// Moves through the events.
    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual bool Eof() = 0;
    /// How many events there are.
    virtual int32_t Count() = 0;
    /// Drops every row of every dataset.
    virtual void EmptyDatasets() = 0;

    // The four settings. A change of the mapping file, the config section or
    // the version makes the next operation build the datasets again from it.
    virtual std::string MappingFileName() const = 0;
    virtual void SetMappingFileName(const std::string& aValue) = 0;
    virtual std::string ConfigSection() const = 0;
    virtual void SetConfigSection(const std::string& aValue) = 0;
    virtual std::string Versao() const = 0;
    virtual void SetVersao(const std::string& aValue) = 0;
    virtual std::string IdLote() const = 0;
    virtual void SetIdLote(const std::string& aValue) = 0;

    virtual int32_t GetFieldAsInteger(const std::string& aName) = 0;
    virtual float GetFieldAsFloat(const std::string& aName) = 0;
    virtual bool GetFieldAsBoolean(const std::string& aName) = 0;
    virtual TDateTime GetFieldAsDatetime(const std::string& aName) = 0;
    /// Writes a field, opening its row as the editing state asks.
    virtual void SetFieldAsString(const std::string& aName, const std::string& aValue) = 0;
    virtual void SetFieldAsInteger(const std::string& aName, int32_t aValue) = 0;
    virtual void SetFieldAsFloat(const std::string& aName, float aValue) = 0;
    virtual void SetFieldAsBoolean(const std::string& aName, bool aValue) = 0;
    virtual void SetFieldAsDatetime(const std::string& aName, TDateTime aValue) = 0;
    /// SetFieldAsString.
    virtual void Campo(const std::string& aName, const std::string& aValue) = 0;
};

/// A new control. Creation is serialised with destruction by the
/// process-wide lock of the controls.
std::unique_ptr<IqvtCCeCTeDatasetX> CreateCCeCTeDatasetX();
/// Frees the control (when there is one) under the same lock.
void DestroyCCeCTeDatasetX(std::unique_ptr<IqvtCCeCTeDatasetX>& aControl);

} // namespace qvt

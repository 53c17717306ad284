/*
 * Wraps a correction-letter dataset control in a TComponent and registers it on a design palette.
 * The component keeps four setting strings, makes the control through CreateCCeCTeDatasetX the
 * first time any operation is forwarded, and gives it back to DestroyCCeCTeDatasetX on
 * destruction. Before each forwarded call, ControleAtualizado copies the four settings into the
 * control, so every operation sees the settings as they stand at that moment.
 */
#include "dataentry/qvtCCeCTeDataSetAdapter.h"

#include "platform/rtl/DesignRegistry.h"

namespace qvt {

// No control is made here; the four settings start as empty strings until the host sets them.
TqvtCCeCTeDatasetX::TqvtCCeCTeDatasetX(TComponent* AOwner) : TComponent(AOwner) {}

TqvtCCeCTeDatasetX::~TqvtCCeCTeDatasetX()
{
    // A component that never forwarded an operation has no control to free.
    if (FCCeCTeDataset_)
        DestroyCCeCTeDatasetX(FCCeCTeDataset_);
}

// The same control instance serves every later call, so its rows, cursor and edit state carry over
// from one forwarded operation to the next. A setting changed between two calls reaches the
// control at the next call, before that call's operation runs.
IqvtCCeCTeDatasetX& TqvtCCeCTeDatasetX::ControleAtualizado()
{
    if (!FCCeCTeDataset_)
        FCCeCTeDataset_ = CreateCCeCTeDatasetX();
    // Every time, even when nothing changed: the control reloads its mapping
    // only when a value differs from the one it built with.
    IqvtCCeCTeDatasetX& controle = *FCCeCTeDataset_;
    controle.SetMappingFileName(fMappingFileName_);
    controle.SetConfigSection(fConfigSection_);
    controle.SetIdLote(fIdLote_);
    controle.SetVersao(fVersao_);
    return controle;
}

// Each forwarder, reads such as Eof or Count included, goes through ControleAtualizado, so
// whichever is called first creates the control.
void TqvtCCeCTeDatasetX::CreateDatasets() { ControleAtualizado().CreateDatasets(); }
void TqvtCCeCTeDatasetX::Incluir() { ControleAtualizado().Incluir(); }
void TqvtCCeCTeDatasetX::Editar() { ControleAtualizado().Editar(); }
void TqvtCCeCTeDatasetX::Salvar() { ControleAtualizado().Salvar(); }
void TqvtCCeCTeDatasetX::Cancelar() { ControleAtualizado().Cancelar(); }
void TqvtCCeCTeDatasetX::IncluirParte(const std::string& aPartName) { ControleAtualizado().IncluirParte(aPartName); }
void TqvtCCeCTeDatasetX::EditarParte(const std::string& aPartName) { ControleAtualizado().EditarParte(aPartName); }
void TqvtCCeCTeDatasetX::SalvarParte(const std::string& aPartName) { ControleAtualizado().SalvarParte(aPartName); }

std::string TqvtCCeCTeDatasetX::GetFieldAsString(const std::string& aName)
{
    return ControleAtualizado().GetFieldAsString(aName);
}

bool TqvtCCeCTeDatasetX::FieldExists(const std::string& aName) { return ControleAtualizado().FieldExists(aName); }
std::string TqvtCCeCTeDatasetX::LoteCCe() { return ControleAtualizado().LoteCCe(); }
// The text returned is whatever the control returns for the TX2 file; nothing is added or checked
// here.
std::string TqvtCCeCTeDatasetX::LoadFromTx2(const std::string& aTx2) { return ControleAtualizado().LoadFromTx2(aTx2); }
void TqvtCCeCTeDatasetX::First() { ControleAtualizado().First(); }
void TqvtCCeCTeDatasetX::Last() { ControleAtualizado().Last(); }
void TqvtCCeCTeDatasetX::Next() { ControleAtualizado().Next(); }
void TqvtCCeCTeDatasetX::Prior() { ControleAtualizado().Prior(); }
bool TqvtCCeCTeDatasetX::Eof() { return ControleAtualizado().Eof(); }
int32_t TqvtCCeCTeDatasetX::Count() { return ControleAtualizado().Count(); }
void TqvtCCeCTeDatasetX::EmptyDatasets() { ControleAtualizado().EmptyDatasets(); }

int32_t TqvtCCeCTeDatasetX::GetFieldAsInteger(const std::string& aName)
{
    return ControleAtualizado().GetFieldAsInteger(aName);
}

float TqvtCCeCTeDatasetX::GetFieldAsFloat(const std::string& aName) { return ControleAtualizado().GetFieldAsFloat(aName); }

bool TqvtCCeCTeDatasetX::GetFieldAsBoolean(const std::string& aName)
{
    return ControleAtualizado().GetFieldAsBoolean(aName);
}

TDateTime TqvtCCeCTeDatasetX::GetFieldAsDatetime(const std::string& aName)
{
    return ControleAtualizado().GetFieldAsDatetime(aName);
}

void TqvtCCeCTeDatasetX::SetFieldAsString(const std::string& aName, const std::string& aValue)
{
    ControleAtualizado().SetFieldAsString(aName, aValue);
}

void TqvtCCeCTeDatasetX::SetFieldAsInteger(const std::string& aName, int32_t aValue)
{
    ControleAtualizado().SetFieldAsInteger(aName, aValue);
}

void TqvtCCeCTeDatasetX::SetFieldAsFloat(const std::string& aName, float aValue)
{
    ControleAtualizado().SetFieldAsFloat(aName, aValue);
}

void TqvtCCeCTeDatasetX::SetFieldAsBoolean(const std::string& aName, bool aValue)
{
    ControleAtualizado().SetFieldAsBoolean(aName, aValue);
}

void TqvtCCeCTeDatasetX::SetFieldAsDatetime(const std::string& aName, TDateTime aValue)
{
    ControleAtualizado().SetFieldAsDatetime(aName, aValue);
}

void TqvtCCeCTeDatasetX::Campo(const std::string& aName, const std::string& aValue)
{
    ControleAtualizado().Campo(aName, aValue);
}

void qvtCCeCTeDataSetAdapter::Register(TDesignRegistry& aRegistry)
{
    // One factory is registered under the class name; it builds the component with the owner the
    // registry passes in.
    aRegistry.RegisterComponents(
        _dtlOcxPage,
        {{"TqvtCCeCTeDatasetX", [](TComponent* aOwner) -> TComponent* { return new TqvtCCeCTeDatasetX(aOwner); }}});
}

} // namespace qvt

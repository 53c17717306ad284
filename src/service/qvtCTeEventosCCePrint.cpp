// Printing of the correction letter through the report engine.

#include "service/qvtCTeEventos.h"

namespace qvt {

namespace {

[[noreturn]] void SemMotorDeRelatorios(const std::string& aPastaLog)
{
    throw EqvtCTeCCeException("O motor de relatórios não está disponível nesta compilação.", LogFolder(aPastaLog));
}

} // namespace

void TqvtCTeEventos::ImprimirCCe() { SemMotorDeRelatorios(GetDiretorioLogErro()); }
void TqvtCTeEventos::VisualizarCCe() { SemMotorDeRelatorios(GetDiretorioLogErro()); }
void TqvtCTeEventos::ExportarCCe() { SemMotorDeRelatorios(GetDiretorioLogErro()); }
void TqvtCTeEventos::EditarModeloCCe() { SemMotorDeRelatorios(GetDiretorioLogErro()); }

} // namespace qvt

// The main window's commands on overlay objects (covers, highlighters,
// texts), stamps, the clipboard, the new copy, the colour presets, the free
// resolution field and the maker's web page.
#include "windows/tessolanf.h"

void TTessolanF::RotMClick() {}
void TTessolanF::GruenMClick() {}
void TTessolanF::GelbMClick() {}
void TTessolanF::BlauMClick() {}
void TTessolanF::LilaMClick() {}
void TTessolanF::TuerkisMClick() {}
void TTessolanF::WeissMClick() {}
void TTessolanF::GrauMClick() {}
void TTessolanF::SchwarzMClick() {}
void TTessolanF::KeineMClick() {}
void TTessolanF::WeitereMClick() {}
void TTessolanF::KeinerMClick() {}
void TTessolanF::N05mmMClick() {}
void TTessolanF::N10mmMClick() {}
void TTessolanF::N15mmMClick() {}
void TTessolanF::N20mmMClick() {}
void TTessolanF::LinksbuendigMClick() {}
void TTessolanF::ZentrierenMClick() {}
void TTessolanF::RechtsbuendigMClick() {}
void TTessolanF::SchriftMClick() {}
void TTessolanF::TextbearbeitenMClick() {}
void TTessolanF::TexteinfuegenMClick() {}
void TTessolanF::TexteinfuegenTMClick() {}
void TTessolanF::MarkerSClick() {}
void TTessolanF::TippExSClick() {}
void TTessolanF::TextmarkereinfuegenTMClick() {}
void TTessolanF::AbdeckungeinfuegenTMClick() {}
void TTessolanF::RotPMClick() {}
void TTessolanF::GruenPMClick() {}
void TTessolanF::GelbPMClick() {}
void TTessolanF::BlauPMClick() {}
void TTessolanF::LilaPMClick() {}
void TTessolanF::TuerkisPMClick() {}
void TTessolanF::WeissPMClick() {}
void TTessolanF::GrauPMClick() {}
void TTessolanF::SchwarzPMClick() {}
void TTessolanF::G20PClick() {}
void TTessolanF::G40PClick() {}
void TTessolanF::G60PClick() {}
void TTessolanF::G80PClick() {}
void TTessolanF::InsertMarkerObject(std::int32_t) {}
void TTessolanF::ObjektloeschenMClick() {}
void TTessolanF::ToolsMenuPPopup() {}

void TTessolanF::MarkerSMouseMove(int x, int y)
{
    LastMouseX = x;
    LastMouseY = y;
}

void TTessolanF::TextSClick() {}
void TTessolanF::StempelMPopup() {}
void TTessolanF::StampMenuClick(QObject*) {}
void TTessolanF::ObjektalsStempelspeichernMClick() {}
void TTessolanF::StempelbearbeitenMClick() {}
void TTessolanF::KopierenMClick() {}
void TTessolanF::EinfuegenMClick() {}
void TTessolanF::NeueKopieMClick() {}
void TTessolanF::FarbStandardCChange() {}
void TTessolanF::FreiEChange() {}
void TTessolanF::Tessolan20imInternet1Click() {}

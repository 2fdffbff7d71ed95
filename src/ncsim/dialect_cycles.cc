// The drilling cycles that run when the program store holds none of that name, written in
// the dialect itself. They drill along Z (the tool axis of G17) from the current X and Y,
// restore the caller's motion, dimension and feed modes (SAVE) and its feed.
//
// Common parameters: RTP retract plane, RFP reference plane, SDIS safety distance (above
// RFP), DP final depth (absolute), DPR final depth relative to RFP (when not 0 it wins).
#include <string>
#include <string_view>

#include "ncsim/dialect_runner.h"

namespace tpgsim::sim {
namespace {

// The final depth from DP and DPR, into _ZD.
#define TPGSIM_DEPTH       \
  "DEF REAL _ZD, _F\n"     \
  "_F = $P_F\n"            \
  "_ZD = DP\n"             \
  "IF DPR <> 0\n"          \
  "_ZD = RFP - ABS(DPR)\n" \
  "ENDIF\n"                \
  "G0 G90 Z=RFP+SDIS\n"

constexpr std::string_view kCycles[][2] = {
    // Drilling, centring: feed to depth, rapid out.
    {"CYCLE81", "PROC CYCLE81(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR) SAVE\n" TPGSIM_DEPTH
                "G1 Z=_ZD\n"
                "G0 Z=RTP\n"
                "RET\n"},
    // Counterboring: as CYCLE81 with a dwell of DTB seconds at the depth.
    {"CYCLE82",
     "PROC CYCLE82(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB) SAVE\n" TPGSIM_DEPTH
     "G1 Z=_ZD\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "G0 Z=RTP\n"
     "RET\n"},
    // Deep-hole drilling in steps: the first to FDEP (or FDPR below RFP) at FRF times the
    // feed, each next one DAM shorter (never shorter than DAM); VARI 0 breaks the chip
    // (back 1 mm), 1 removes it (out to RFP+SDIS and down again to 1 mm above the last
    // depth). DTS dwells at the start, DTB at each depth. Without a first depth it drills
    // in one go.
    {"CYCLE83",
     "PROC CYCLE83(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL FDEP, REAL FDPR, "
     "REAL DAM, REAL DTB, REAL DTS, REAL FRF, INT VARI) SAVE\n" TPGSIM_DEPTH
     "DEF REAL _Z1, _ZC, _STEP\n"
     "_Z1 = FDEP\n"
     "IF FDPR <> 0\n"
     "_Z1 = RFP - ABS(FDPR)\n"
     "ENDIF\n"
     "IF (FDEP == 0) AND (FDPR == 0)\n"
     "_Z1 = _ZD\n"
     "ENDIF\n"
     "IF _Z1 < _ZD\n"
     "_Z1 = _ZD\n"
     "ENDIF\n"
     "IF FRF <= 0\n"
     "FRF = 1\n"
     "ENDIF\n"
     "IF DTS > 0\n"
     "G4 F=DTS\n"
     "ENDIF\n"
     "_STEP = RFP - _Z1\n"
     "IF _STEP <= 0\n"
     "_STEP = RFP - _ZD\n"
     "ENDIF\n"
     "_ZC = _Z1\n"
     "G1 Z=_ZC F=_F*FRF\n"
     "F=_F\n"
     "WHILE _ZC > _ZD\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "IF VARI == 1\n"
     "G0 Z=RFP+SDIS\n"
     "G0 Z=_ZC+1\n"
     "ELSE\n"
     "G0 Z=_ZC+1\n"
     "ENDIF\n"
     "_STEP = _STEP - DAM\n"
     "IF _STEP < DAM\n"
     "_STEP = DAM\n"
     "ENDIF\n"
     "IF _STEP <= 0\n"
     "_STEP = _ZC - _ZD\n"
     "ENDIF\n"
     "_ZC = MAXVAL(_ZC - _STEP, _ZD)\n"
     "G1 Z=_ZC\n"
     "ENDWHILE\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "G0 Z=RTP\n"
     "RET\n"},
    // Rigid tapping: in at the pitch PIT (or of the metric thread MPIT) per revolution at
    // SST rpm (0: the current speed), DTB dwell, out reversed at SST1 (0: SST), then the
    // spindle turns as SDAC says (3, 4, 5; 0: clockwise).
    {"CYCLE84",
     "PROC CYCLE84(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB, INT SDAC, "
     "REAL MPIT, REAL PIT, REAL POSS, REAL SST, REAL SST1) SAVE\n" TPGSIM_DEPTH "DEF REAL _P, _S\n"
     "DEF REAL _SIZE[21]=(3,4,5,6,8,10,12,14,16,18,20,22,24,27,30,33,36,39,42,45,48)\n"
     "DEF REAL _PITCH[21]=(0.5,0.7,0.8,1,1.25,1.5,1.75,2,2,2.5,2.5,2.5,3,3,3.5,3.5,4,4,4.5,"
     "4.5,5)\n"
     "DEF INT _K\n"
     "_P = PIT\n"
     "IF (_P == 0) AND (MPIT <> 0)\n"
     "FOR _K = 0 TO 20\n"
     "IF _SIZE[_K] == ABS(MPIT)\n"
     "_P = _PITCH[_K]\n"
     "ENDIF\n"
     "ENDFOR\n"
     "ENDIF\n"
     "_S = $P_S\n"
     "IF SST > 0\n"
     "_S = SST\n"
     "ENDIF\n"
     "S=_S M3\n"
     "G95 G1 Z=_ZD F=_P\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "IF SST1 > 0\n"
     "_S = SST1\n"
     "ENDIF\n"
     "S=_S M4\n"
     "G1 Z=RFP+SDIS\n"
     "IF SDAC == 4\n"
     "M4\n"
     "ELSE\n"
     "IF SDAC == 5\n"
     "M5\n"
     "ELSE\n"
     "M3\n"
     "ENDIF\n"
     "ENDIF\n"
     "G94 G0 Z=RTP F=_F\n"
     "RET\n"},
    // Boring: in at FFR, DTB dwell, out at RFF (0 for either: the current feed).
    {"CYCLE85",
     "PROC CYCLE85(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB, REAL FFR, "
     "REAL RFF) SAVE\n" TPGSIM_DEPTH "IF FFR <= 0\n"
     "FFR = _F\n"
     "ENDIF\n"
     "IF RFF <= 0\n"
     "RFF = _F\n"
     "ENDIF\n"
     "G1 Z=_ZD F=FFR\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "G1 Z=RFP+SDIS F=RFF\n"
     "G0 Z=RTP F=_F\n"
     "RET\n"},
    // Boring with an oriented stop: in (spindle SDIR 3 or 4), DTB dwell, spindle stop, lift
    // off by RPA/RPO in X/Y, rapid out, back by the lift, spindle on again.
    {"CYCLE86",
     "PROC CYCLE86(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB, INT SDIR, "
     "REAL RPA, REAL RPO, REAL RPAP, REAL POSS) SAVE\n" TPGSIM_DEPTH "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "G1 Z=_ZD\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "M5\n"
     "G91 G0 X=RPA Y=RPO\n"
     "G90 G0 Z=RTP\n"
     "G91 G0 X=-RPA Y=-RPO\n"
     "G90\n"
     "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "RET\n"},
    // Boring with a stop at the depth: in, spindle stop, rapid out, spindle on (SDIR).
    {"CYCLE87",
     "PROC CYCLE87(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, INT SDIR) SAVE\n" TPGSIM_DEPTH
     "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "G1 Z=_ZD\n"
     "M5\n"
     "G0 Z=RTP\n"
     "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "RET\n"},
    // As CYCLE87 with a dwell of DTB seconds at the depth.
    {"CYCLE88",
     "PROC CYCLE88(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB, INT SDIR) "
     "SAVE\n" TPGSIM_DEPTH "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "G1 Z=_ZD\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "M5\n"
     "G0 Z=RTP\n"
     "IF SDIR <> 0\n"
     "M=SDIR\n"
     "ENDIF\n"
     "RET\n"},
    // Boring: in, DTB dwell, out at the same feed.
    {"CYCLE89",
     "PROC CYCLE89(REAL RTP, REAL RFP, REAL SDIS, REAL DP, REAL DPR, REAL DTB) SAVE\n" TPGSIM_DEPTH
     "G1 Z=_ZD\n"
     "IF DTB > 0\n"
     "G4 F=DTB\n"
     "ENDIF\n"
     "G1 Z=RFP+SDIS\n"
     "G0 Z=RTP\n"
     "RET\n"},
};

#undef TPGSIM_DEPTH

}  // namespace

const char* BuiltInCycle(std::string_view name) {
  for (const auto& [cycle, text] : kCycles) {
    if (cycle == name) return text.data();
  }
  return nullptr;
}

}  // namespace tpgsim::sim

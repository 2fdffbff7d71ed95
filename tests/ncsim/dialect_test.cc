// Our dialect: every construct against the same motion written out flat (same times, same
// tools), the cycles, the frames, and the limits and faults with their program and line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ncsim/dialect_runner.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {
namespace {

Simulation RunText(const std::string& text, MemoryProgramSource subs = {},
                   SimulationOptions options = {}) {
  std::istringstream in(text);
  return Simulate(in, "MAIN", subs, DefaultMachine(), nullptr, options);
}

void ExpectSameMotion(const Simulation& got, const Simulation& flat, const std::string& name) {
  ASSERT_FALSE(got.alarm) << name << ": " << got.alarm->Describe();
  ASSERT_FALSE(flat.alarm) << name << " (flat): " << flat.alarm->Describe();
  EXPECT_TRUE(got.totals.ended) << name;
  EXPECT_NEAR(got.totals.main, flat.totals.main, 1e-9) << name;
  EXPECT_NEAR(got.totals.idle, flat.totals.idle, 1e-9) << name;
  EXPECT_GT(got.totals.main + got.totals.idle, 0) << name;
  ASSERT_EQ(got.plan.size(), flat.plan.size()) << name;
  for (std::size_t i = 0; i < got.plan.size(); ++i) {
    EXPECT_EQ(got.plan[i].tool, flat.plan[i].tool) << name;
    EXPECT_EQ(got.plan[i].edge, flat.plan[i].edge) << name;
    EXPECT_EQ(got.plan[i].cuts, flat.plan[i].cuts) << name;
    EXPECT_NEAR(got.plan[i].cutting, flat.plan[i].cutting, 1e-9) << name;
  }
}

struct FlatCase {
  const char* name;
  const char* program;
  const char* flat;
  const char* sub_name = nullptr;
  const char* sub = nullptr;
};

const FlatCase kFlatCases[] = {
    {"R parameters and arithmetic",
     "T=\"A\" M6\nR1=10 R2=R1*2+SIN(30)*2\nG1 X=R2 F=R1*100\nR3=R2/4-0.25 Y=R3\nM30\n",
     "T=\"A\" M6\nG1 X21 F1000\nY5\nM30\n"},
    {"indexed R parameters", "R5=2\nR[R5+1]=40\nG1 X=R3 F500\nM30\n", "G1 X40 F500\nM30\n"},
    {"functions",
     "R1=SQRT(POT(3)+POT(4))\nR2=ROUND(2.6)+TRUNC(-1.5)+(7 MOD 4)+(7 DIV 2)\n"
     "R3=ABS(-2)+MINVAL(1,4)+MAXVAL(1,4)+BOUND(0,10,12)+ROUNDUP(0.2)\n"
     "R4=ATAN2(1,1)+ACOS(0)+ASIN(1)+COS(0)+TAN(45)+LN(EXP(2))\n"
     "G1 X=R1 Y=R2 Z=R3 F500\nG1 X=R4\nM30\n",
     "G1 X5 Y8 Z18 F500\nG1 X229\nM30\n"},
    {"typed variables and arrays",
     "DEF INT NN=2, KK\nDEF REAL PTS[3]=(10,20,30), GRID[2,2]\nDEF BOOL ON=TRUE\n"
     "DEF STRING[16] TN=\"DRILL\"\nKK=2.6\nGRID[1,0]=PTS[NN]+KK\nT=TN M6\n"
     "IF ON\nG1 X=GRID[1,0] F500\nENDIF\nM30\n",
     "T=\"DRILL\" M6\nG1 X33 F500\nM30\n"},
    {"strings and concatenation",
     "DEF STRING[20] SS\nSS=\"T\" << 12\nIF SS == \"T12\"\nT=SS M6\nENDIF\nG1 X10 F500\nM30\n",
     "T=\"T12\" M6\nG1 X10 F500\nM30\n"},
    {"comparisons and logic",
     "R1=3 R2=4\nIF (R1>2) AND NOT (R2==3) AND (R1<>R2) XOR (R1>=R2)\nG1 X10 F500\n"
     "ENDIF\nIF (R1<=2) OR (R2<3)\nG1 X99\nELSE\nG1 Y10\nENDIF\nM30\n",
     "G1 X10 F500\nG1 Y10\nM30\n"},
    {"GOTOF and labels", "G1 X10 F500\nGOTOF SKIP\nG1 X99\nSKIP: G1 Y10\nM30\n",
     "G1 X10 F500\nG1 Y10\nM30\n"},
    {"GOTOB loop", "R1=0\nAGAIN: R1=R1+1\nG1 X=R1*10 F500\nIF R1<3 GOTOB AGAIN\nM30\n",
     "G1 X10 F500\nG1 X20\nG1 X30\nM30\n"},
    {"GOTO both ways and GOTOC",
     "G1 F500\nGOTO AHEAD\nBACK: G1 Y10\nGOTOC NOWHERE\nGOTO DONE\nAHEAD: G1 X10\nGOTO BACK\n"
     "DONE: M30\n",
     "G1 X10 F500\nG1 Y10\nM30\n"},
    {"nested IF ELSE",
     "R1=2\nIF R1>1\nIF R1>5\nG1 X99 F500\nELSE\nG1 X10 F500\nENDIF\n"
     "ELSE\nG1 X88 F500\nENDIF\nM30\n",
     "G1 X10 F500\nM30\n"},
    {"WHILE",
     "R1=0\nWHILE R1<3\nR1=R1+1\nG1 X=R1*10 F500\nENDWHILE\nWHILE R1>10\nG1 Y99\n"
     "ENDWHILE\nM30\n",
     "G1 X10 F500\nG1 X20\nG1 X30\nM30\n"},
    {"FOR",
     "DEF INT II\nFOR II=1 TO 3\nG1 X=II*10 F500\nENDFOR\nFOR R2=5 TO 4\nG1 Y99\nENDFOR\n"
     "M30\n",
     "G1 X10 F500\nG1 X20\nG1 X30\nM30\n"},
    {"REPEAT UNTIL", "R1=0\nREPEAT\nR1=R1+1\nG1 X=R1*10 F500\nUNTIL R1>=3\nM30\n",
     "G1 X10 F500\nG1 X20\nG1 X30\nM30\n"},
    {"LOOP left by a jump",
     "R1=0\nLOOP\nR1=R1+1\nG1 X=R1*10 F500\nIF R1==3 GOTOF OUT\nENDLOOP\nOUT: G1 Y5\nM30\n",
     "G1 X10 F500\nG1 X20\nG1 X30\nG1 Y5\nM30\n"},
    {"nested loops",
     "DEF INT AA, BB\nFOR AA=1 TO 2\nFOR BB=1 TO 2\nG1 X=AA*10 Y=BB*10 F500\n"
     "ENDFOR\nENDFOR\nM30\n",
     "G1 X10 Y10 F500\nG1 Y20\nG1 X20 Y10\nG1 Y20\nM30\n"},
    {"REPEAT label P=n", "G1 F500\nSTART: G91 G1 X10\nG90\nREPEAT START P=2\nG1 Y5\nM30\n",
     "G1 F500\nG91 G1 X10\nG90\nG91 G1 X10\nG90\nG91 G1 X10\nG90\nG1 Y5\nM30\n"},
    {"REPEAT from one label to another and REPEATB",
     "G1 F500 G91\nAA: X10\nX1\nBB: Y10\nX2\nREPEAT AA BB P=2\nCC: Z-1\nREPEATB CC P=2\nM30\n",
     "G1 F500 G91\nX10\nX1\nY10\nX2\nX10\nX1\nY10\nX10\nX1\nY10\nZ-1\nZ-1\nZ-1\nM30\n"},
    {"PROC by value and VAR by reference",
     "DEF REAL RES\nG1 F500\nMOVE(10,RES)\nG1 Y=RES\nMOVE(, RES)\nM30\n",
     "G1 F500\nG1 X10\nG1 Y20\nG1 X0\nM30\n", "MOVE",
     "PROC MOVE(REAL XX, VAR REAL OUT)\nG1 X=XX\nOUT=XX*2\nRET\n"},
    {"VAR into an R parameter and an array",
     "DEF REAL ARR[2]\nG1 F500\nTWICE(4, R7, ARR)\nG1 X=R7 Y=ARR[1]\nM30\n",
     "G1 F500\nG1 X8 Y4\nM30\n", "TWICE",
     "PROC TWICE(INT NN, VAR REAL OUT, VAR REAL LIST[2])\nOUT=NN*2\nLIST[1]=NN\nM17\n"},
    {"a plain call repeated", "G1 F500\nSTEP P3\nM30\n",
     "G1 F500\nG91 X5\nG90\nG91 X5\nG90\nG91 X5\nG90\nM30\n", "STEP", "G91 X5\nG90\nRET\n"},
    {"MCALL with a cycle from the store",
     "T=\"C\" M6\nS1000 M3\nG0 Z20\nMCALL HOLE(2,-3)\nX10 Y10\nX20\nMCALL\nX30\nM30\n",
     "T=\"C\" M6\nS1000 M3\nG0 Z20\nX10 Y10\nG0 Z2\nG1 Z-3 F200\nG0 Z20\nX20\nG0 Z2\n"
     "G1 Z-3 F200\nG0 Z20\nX30\nM30\n",
     "HOLE", "PROC HOLE(REAL TOP, REAL DEPTH)\nG0 Z=TOP\nG1 Z=DEPTH F200\nG0 Z20\nRET\n"},
    {"built-in CYCLE81 by MCALL",
     "G0 Z50\nG1 F300\nG0\nMCALL CYCLE81(50,0,2,-3)\nX20 Y20\nX100\n"
     "MCALL\nG0 X0\nM30\n",
     "G0 Z50\nG1 F300\nG0\nX20 Y20\nG0 Z2\nG1 Z-3\nG0 Z50\nX100\nG0 Z2\nG1 Z-3\nG0 Z50\nG0 X0\n"
     "M30\n"},
    {"built-in CYCLE81 with a relative depth", "G1 F300\nG0 Z50 X5\nCYCLE81(50,10,2,-99,4)\nM30\n",
     "G1 F300\nG0 Z50 X5\nG0 Z12\nG1 Z6\nG0 Z50\nM30\n"},
    {"built-in CYCLE82", "G1 F300\nG0 Z50\nCYCLE82(50,0,2,-5,,1.5)\nM30\n",
     "G1 F300\nG0 Z50\nG0 Z2\nG1 Z-5\nG4 F1.5\nG0 Z50\nM30\n"},
    {"built-in CYCLE83 chip breaking",
     "G1 F300\nG0 Z50\nCYCLE83(50,0,2,-20,,-8,,3,0,0,0.5,0)\nM30\n",
     "G1 F300\nG0 Z50\nG0 Z2\nG1 Z-8 F150\nF300\nG0 Z-7\nG1 Z-13\nG0 Z-12\nG1 Z-16\nG0 Z-15\n"
     "G1 Z-19\nG0 Z-18\nG1 Z-20\nG0 Z50\nM30\n"},
    {"built-in CYCLE83 chip removal", "G1 F300\nG0 Z50\nCYCLE83(50,0,2,-12,,-6,,0,1,0,1,1)\nM30\n",
     "G1 F300\nG0 Z50\nG0 Z2\nG1 Z-6\nG4 F1\nG0 Z2\nG0 Z-5\nG1 Z-12\nG4 F1\nG0 Z50\nM30\n"},
    {"built-in CYCLE84", "S500 M3\nG0 Z50\nG1 F300\nCYCLE84(50,0,2,-10,,0,3,10)\nG1 X10\nM30\n",
     "S500 M3\nG0 Z50\nG1 F300\nG0 Z2\nS500 M3\nG95 G1 Z-10 F1.5\nS500 M4\nG1 Z2\nM3\n"
     "G94 G0 Z50 F300\nG1 X10\nM30\n"},
    {"built-in CYCLE85", "G1 F300\nG0 Z50\nCYCLE85(50,0,2,-10,,0.5,100,600)\nG1 X10\nM30\n",
     "G1 F300\nG0 Z50\nG0 Z2\nG1 Z-10 F100\nG4 F0.5\nG1 Z2 F600\nG0 Z50 F300\nG1 X10\nM30\n"},
    {"built-in CYCLE86", "S800 M3\nG1 F300\nG0 Z50\nCYCLE86(50,0,2,-10,,0,3,-1,0.5)\nM30\n",
     "S800 M3\nG1 F300\nG0 Z50\nG0 Z2\nM3\nG1 Z-10\nM5\nG91 G0 X-1 Y0.5\nG90 G0 Z50\n"
     "G91 G0 X1 Y-0.5\nG90\nM3\nM30\n"},
    {"built-in CYCLE87 and CYCLE88",
     "S800 M3\nG1 F300\nG0 Z50\nCYCLE87(50,0,2,-10,,3)\nCYCLE88(50,0,2,-10,,2,3)\nM30\n",
     "S800 M3\nG1 F300\nG0 Z50\nG0 Z2\nM3\nG1 Z-10\nM5\nG0 Z50\nM3\nG0 Z2\nM3\nG1 Z-10\n"
     "G4 F2\nM5\nG0 Z50\nM3\nM30\n"},
    {"built-in CYCLE89", "G1 F300\nG0 Z50\nCYCLE89(50,0,2,-10,,1)\nM30\n",
     "G1 F300\nG0 Z50\nG0 Z2\nG1 Z-10\nG4 F1\nG1 Z2\nG0 Z50\nM30\n"},
    {"TRANS and ATRANS",
     "G1 F500\nTRANS X10 Y5\nG1 X0 Y0\nATRANS X=2*5\nG1 X0\nTRANS\nG1 X1\n"
     "M30\n",
     "G1 F500\nG1 X10 Y5\nG1 X20\nG1 X1 Y5\nM30\n"},
    {"ROT and AROT", "G1 F500\nROT Z90\nG1 X10\nAROT RPL=90\nG1 X10\nROT\nG1 X10\nM30\n",
     "G1 F500\nG1 X0 Y10\nG1 X-10 Y10\nG1 X10 Y10\nM30\n"},
    {"SCALE and incremental moves in a frame",
     "G1 F500\nSCALE X2 Y3\nG1 X5 Y5\nG91 X1\nASCALE X0.5\nX2\nG90\nROT Z90\nG91 X5\nG90\nM30\n",
     "G1 F500\nG1 X10 Y15\nG91 X2\nX2\nG90\nG91 Y5\nG90\nM30\n"},
    {"arcs in a frame",
     "G1 F500\nTRANS X10\nG1 X0 Y0\nG2 X10 Y0 I5 J0\nAROT Z90\nG3 X0 Y0 I0 J5\nM30\n",
     "G1 F500\nG1 X10 Y0\nG2 X20 Y0 I5 J0\nG3 X10 Y0 I-5 J0\nM30\n"},
    {"a frame never moves", "G0 X5 Y5\nTRANS X100\nROT Z30\nSCALE Z2\nM30\n", "G0 X5 Y5\nM30\n"},
};

TEST(DialectTest, EveryConstructGivesTheFlatProgramsMotion) {
  for (const FlatCase& c : kFlatCases) {
    MemoryProgramSource subs;
    if (c.sub_name != nullptr) subs.Put(c.sub_name, c.sub);
    const Simulation got = RunText(c.program, subs);
    const Simulation flat = RunText(c.flat);
    ExpectSameMotion(got, flat, c.name);
  }
}

TEST(DialectTest, ACycleInTheStoreRunsAsWritten) {
  MemoryProgramSource subs;
  subs.Put("CYCLE81",
           "PROC CYCLE81(REAL RTP, REAL RFP, REAL SDIS, REAL DP)\nG1 Z=DP\nG4 F2\n"
           "G0 Z=RTP\nRET\n");
  const Simulation got =
      RunText("G1 F300\nG0 Z50\nMCALL CYCLE81(50,0,2,-3)\nX10\nMCALL\nM30\n", subs);
  ExpectSameMotion(got, RunText("G1 F300\nG0 Z50\nX10\nG1 Z-3\nG4 F2\nG0 Z50\nM30\n"), "store");
  EXPECT_TRUE(got.warnings.empty());
}

TEST(DialectTest, ABuiltInCycleSaysSoOnce) {
  const Simulation got =
      RunText("G1 F300\nG0 Z50\nMCALL CYCLE81(50,0,2,-3)\nX10\nX20\nMCALL\nM30\n");
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_EQ(got.warnings[0].Describe(),
            "MAIN, line 4: CYCLE81 is not in the program store: its built-in version runs");
}

TEST(DialectTest, SkippedBlocksRunNothing) {
  SimulationOptions skip;
  skip.skip = true;
  const Simulation got =
      RunText("R1=10\n/R1=20\nG1 X=R1 F500\n/GOTOF END\nG1 Y10\nEND: M30\n", {}, skip);
  ExpectSameMotion(got, RunText("G1 X10 F500\nG1 Y10\nM30\n"), "skip");
}

// PART1 and the store's cycles, interpreted from the examples' folders.
TEST(DialectTest, TheExamplePart1RunsWithTheStoresCycles) {
  const std::filesystem::path file =
      std::filesystem::path(TPGSIM_SOURCE_DIR) / "examples/programs/MPF.DIR/PART1.MPF";
  std::ifstream in(file, std::ios::binary);
  FolderProgramSource store = FolderProgramSource::ForProgram(file);
  const Simulation run = Simulate(in, "PART1", store, DefaultMachine(), nullptr);
  ASSERT_FALSE(run.alarm) << run.alarm->Describe();
  EXPECT_TRUE(run.warnings.empty()) << run.warnings[0].Describe();
  ASSERT_EQ(run.plan.size(), 3u);
  EXPECT_EQ(run.plan[0].tool, "FACEMILL_D63");
  EXPECT_EQ(run.plan[1].tool, "CENTER_DRILL");
  EXPECT_EQ(run.plan[1].cuts, 4);
  EXPECT_EQ(run.plan[2].tool, "DRILL_D8.5");
  EXPECT_EQ(run.plan[2].cuts, 24);  // six steps in each of four holes
  // The store's cycles and the built-in ones drill alike.
  std::ifstream again(file, std::ios::binary);
  MemoryProgramSource none;
  const Simulation builtin = Simulate(again, "PART1", none, DefaultMachine(), nullptr);
  ExpectSameMotion(run, builtin, "built-in cycles");
}

struct BadCase {
  const char* name;
  std::string program;
  const char* alarm;
};

const BadCase kBadCases[] = {
    {"undefined variable", "G1 X=WIDTH F100\n",
     "MAIN, line 1: WIDTH is not defined (DEF it first)"},
    {"defined twice", "DEF INT AA\nDEF REAL AA\n", "MAIN, line 2: AA is defined twice"},
    {"an address as a name", "DEF INT I\n",
     "MAIN, line 1: I is an address and cannot name a variable"},
    {"string in arithmetic", "DEF STRING[8] SS=\"A\"\nR1=SS+1\n",
     "MAIN, line 2: a string where a number belongs"},
    {"number into a string", "DEF STRING[8] SS\nSS=5\n",
     "MAIN, line 2: a number assigned to the STRING SS"},
    {"division by zero", "R1=0\nR2=5/R1\n", "MAIN, line 2: division by zero"},
    {"square root of a negative", "R1=SQRT(-4)\n", "MAIN, line 1: SQRT of the negative -4"},
    {"index outside the array", "DEF REAL AR[3]\nAR[3]=1\n",
     "MAIN, line 2: AR: index 3 is outside 0 to 2"},
    {"unknown function", "R1=FOO(2)\n", "MAIN, line 1: unknown function FOO"},
    {"ENDWHILE alone", "G0 X1\nENDWHILE\n", "MAIN, line 2: ENDWHILE without its opening"},
    {"IF without ENDIF", "R1=0\nIF R1>1\nG0 X1\n", "MAIN, line 2: IF without its end"},
    {"GOTOB to a label ahead", "GOTOB LATER\nLATER: M30\n",
     "MAIN, line 1: label LATER not found (GOTOB searches backward)"},
    {"a label twice", "AA: G0 X1\nAA: G0 X2\n", "MAIN, line 2: label AA is defined twice"},
    {"VAR without a variable", "NEEDS(5)\n",
     "NEEDS, line 1: VAR parameter OUT of NEEDS needs a variable"},
    {"too many values", "NEEDS(R1, 2)\n", "NEEDS, line 1: NEEDS takes 1 values, given 2"},
    {"recursion", "DEEP(1)\n", "DEEP, line 2: subprogram DEEP calls itself"},
    {"a missing subprogram with values", "MISSING(1,2)\n",
     "MAIN, line 1: subprogram MISSING not found (or MISSING is not supported)"},
    {"a word out of range", "R1=1EX12\nG1 X=R1 F100\n",
     "MAIN, line 2: X=1e+12 is out of range (at most 1e+09)"},
    {"a result out of range", "R1=1EX10\nR2=R1*R1\n",
     "MAIN, line 2: a result out of range (beyond ±1e+15)"},
    {"an expression nested too deep",
     "R1=" + std::string(70, '(') + "1" + std::string(70, ')') + "\n",
     "MAIN, line 1: an expression nested deeper than 64"},
    {"a statement inside a block", "G1 X1 WHILE\n",
     "MAIN, line 1: WHILE stands at the start of a block"},
    {"SCALE 0", "SCALE X0\n", "MAIN, line 1: SCALE with a factor of 0"},
    {"a loop beyond its passes", "LOOP\nG91 G0 X1\nENDLOOP\n",
     "MAIN, line 3: a loop of more than 1000 passes"},
    {"jumps back beyond their passes", "AGAIN: G91 G0 X1\nGOTOB AGAIN\n",
     "MAIN, line 2: more than 1000 jumps back to one label"},
};

TEST(DialectTest, FaultsAndLimitsStopWithTheirProgramAndLine) {
  for (const BadCase& c : kBadCases) {
    MemoryProgramSource subs;
    subs.Put("NEEDS", "PROC NEEDS(VAR REAL OUT)\nRET\n");
    subs.Put("DEEP", "PROC DEEP(INT NN)\nDEEP(NN+1)\nRET\n");
    SimulationOptions options;
    options.max_loop_passes = 1000;
    const Simulation run = RunText(c.program, std::move(subs), options);
    ASSERT_TRUE(run.alarm) << c.name;
    EXPECT_EQ(run.alarm->Describe(), c.alarm) << c.name;
    EXPECT_FALSE(run.totals.ended) << c.name;
  }
}

TEST(DialectTest, AnEndlessLoopStopsAtTheBlockLimit) {
  SimulationOptions options;
  options.max_blocks = 5000;
  const Simulation run = RunText("R1=0\nLOOP\nR1=R1+1\nENDLOOP\n", {}, options);
  ASSERT_TRUE(run.alarm);
  EXPECT_EQ(run.alarm->text, "more than 5000 blocks executed");
}

TEST(DialectTest, ALongLoopKeepsItsStatementsCompiledOnce) {
  // Ten thousand passes of a loop with arithmetic: the result is exact.
  const Simulation run = RunText(
      "R1=0 R2=0\nWHILE R1<10000\nR1=R1+1\nR2=R2+R1*0.5\nENDWHILE\nG1 X=R2/10000 F500\nM30\n");
  ExpectSameMotion(run, RunText("G1 X2500.25 F500\nM30\n"), "long loop");
  EXPECT_EQ(run.totals.blocks, 2 + 3 * 10000 + 2);
}

}  // namespace
}  // namespace tpgsim::sim

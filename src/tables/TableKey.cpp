#include "tables/TableKey.h"

namespace {

// A placeholder key of this deployment, used by the tests, the demo server
// tree and the tools. A real deployment replaces these 512 printable ASCII
// characters with the key its server tables were scrambled with.
constexpr char kTableKey[] = "*u7;l=Sf4+dBAn{2O!b4Oiyp}56_-[j@h'G:}W+[W$C'821g+G$~-d-_q72Oc`p,"
                             "HOOf#qWu5RKHM4t2@'I{VmBi@&tI{!@RG%Q8r>nWY0U5NH1-*#ffl87@)#+LRUwR"
                             "*IDt02,e;x-atXD/V+64)BzVVGMf@ak%-zSQkRcCn;^&Za}>0d7HKDacnQ_`ja;+"
                             "NB,O7=GQ`PSaB{f6'nU]K3/T<H'sPBSNMML[#P=Q&YUIRBV(|km7.-wvuqurWfyX"
                             "C/X-a6Qu8K-EyYu7SLCw<:]/DX]k&J{Vhd]GB25|P`+X<DX4w!p~'_Xud55*6,Lb"
                             "_!#(OC+hVq/F`o}^9@[([U>c|xJ^|Z#[dmFbAA.B&Rzeq!+;p*~6YQPK+U45]'Jw"
                             "~^HMR=$$(njd3|Wgxd/R;a`A%@}ZU_(MSRk=1YW~TK9T.}uVGS5VJzjJ$s!,m9~>"
                             ",!hko@t.WqO`EPMN8Ej(WUBcJhwD*;EH|Y}_ot-$j;Uct)P/nStac6v^KF0s*d6#";

static_assert(sizeof kTableKey == kTableKeyCycle, "the key is 512 characters plus its terminating zero");

constexpr bool AllPrintable()
{
    for (size_t i = 0; i < kTableKeyChars; ++i)
        if (kTableKey[i] < 0x20 || kTableKey[i] > 0x7e)
            return false;
    return true;
}
static_assert(AllPrintable(), "the key is printable ASCII");

} // namespace

std::string_view TableKey()
{
    return {kTableKey, sizeof kTableKey};
}

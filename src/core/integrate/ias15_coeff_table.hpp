// IAS15 coefficient set: the Newton-basis values at the Gauss-Radau nodes and
// their single and twofold integrals, each the double nearest its exact value
// for the stored spacings, in hexadecimal so that every compiler reads the
// same doubles. Generated at 50 digits by
//   python tests/core/integrate/ias15_coeff_reference.py
// (which writes the tests' reference beside it); do not edit by hand.
#pragma once

#include "core/integrate/ias15_coeff.hpp"

namespace tavex::integrate::ias15 {

inline constexpr Coeff coeff_table{
    .basis_at_node =
        {{
            {0x1.0000000000000p+0, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.cce7242fd9812p-5, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.7122082358d27p-3, 0x1.6e1d83db66d38p-6, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.6916742f0c9c5p-2, 0x1.ac0d09c29d760p-4, 0x1.272814f2b0f68p-6, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0, -0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.18248525f4802p-1, 0x1.1309ff7be1450p-2, 0x1.93a95b1ee55f6p-4, 0x1.3a18699b8dc32p-6, 0x0.0p+0, -0x0.0p+0, 0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.77ea65770fa49p-1, 0x1.fdb3c2610a303p-2, 0x1.1a5c056030201p-2, 0x1.aefa202a2fc40p-4, 0x1.4277e41b9e569p-6, 0x0.0p+0, -0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.c548c982467cdp-1, 0x1.77cc9675cba55p-1, 0x1.08f7f48c0f36bp-1, 0x1.1a4ba7555ac12p-2, 0x1.7dda3c3438c15p-4, 0x1.cd9dbddf27ca4p-7, 0x0.0p+0},
            {0x1.0000000000000p+0, 0x1.f47d94f4d2bb2p-1, 0x1.cd14b95dce2ffp-1, 0x1.6f9c4f662f74cp-1, 0x1.cb6fcb2e1f54bp-2, 0x1.8b73e8d815a7bp-3, 0x1.80df0367d68c6p-5, 0x1.1be143273d576p-8},
        }},
    .basis_diag =
        {0x1.0000000000000p+0, 0x1.cce7242fd9812p-5, 0x1.6e1d83db66d38p-6, 0x1.272814f2b0f68p-6, 0x1.3a18699b8dc32p-6, 0x1.4277e41b9e569p-6, 0x1.cd9dbddf27ca4p-7, 0x1.1be143273d576p-8},
    .single_integral =
        {{
            {0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0},
            {0x1.cce7242fd9812p-5, 0x1.9ee7bd5f24901p-10, -0x1.f1ff595b517e7p-16, 0x1.2f001a3fb2b46p-18, -0x1.8a8c350bb601ep-20, 0x1.9ac29ecb155e9p-21, -0x1.22c7456ddd6c4p-21, 0x1.f3b1898820db5p-22},
            {0x1.7122082358d27p-3, 0x1.0a218ffe07da4p-6, 0x1.1015604e2de1ep-10, -0x1.152d12f3c1501p-15, 0x1.dbb2e046480f9p-18, -0x1.822c52a29c8d2p-19, 0x1.c74b628019999p-20, -0x1.4f9ace741c1f7p-20},
            {0x1.6916742f0c9c5p-2, 0x1.fd5055a4de61bp-5, 0x1.6c4d9c8b3c33ep-7, 0x1.106bd91eb4ed6p-10, -0x1.60382e66a4586p-15, 0x1.5970db0714dc3p-17, -0x1.255336d3c6491p-18, 0x1.4cc8d2b66cc2ap-19},
            {0x1.18248525f4802p-1, 0x1.328fe878bec58p-3, 0x1.7a4e4126ce016p-5, 0x1.68d00e5898f7ap-7, 0x1.35378de742e6cp-10, -0x1.aac4162979218p-15, 0x1.9514e3b7b20adp-17, -0x1.30255c6b3365bp-18},
            {0x1.77ea65770fa49p-1, 0x1.140045f03ad9fp-2, 0x1.de4444abee6edp-4, 0x1.69eabdbc2cdcbp-5, 0x1.709895579bd00p-7, 0x1.2a52559b78256p-10, -0x1.78074b529a1b9p-15, 0x1.1e2a266252748p-17},
            {0x1.c548c982467cdp-1, 0x1.914d56ec82adap-2, 0x1.ac8d38c6aa656p-3, 0x1.a549680f9933cp-4, 0x1.3ba3e621c7c3ap-5, 0x1.1aa0b75fd07dcp-7, 0x1.595180b90b7b4p-11, -0x1.41aeab0d4ec57p-16},
            {0x1.f47d94f4d2bb2p-1, 0x1.e93d65bb92766p-2, 0x1.234d585542defp-2, 0x1.469b352363970p-3, 0x1.24a3aafbad829p-4, 0x1.5e8b92e34d6dap-6, 0x1.a9ab0213b3be4p-9, 0x1.02756ba3a4c2cp-13},
            {0x1.0000000000000p+0, 0x1.0000000000000p-1, 0x1.3886e31257bd4p-2, 0x1.68ee695cf027dp-3, 0x1.5051d4d9320a0p-4, 0x1.abbd4258619edp-6, 0x1.2386ac335ed8fp-8, 0x1.040dd542ef732p-12},
        }},
    .double_integral =
        {{
            {0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0},
            {0x1.9ee7bd5f24901p-10, 0x1.f1ff595b517e7p-16, -0x1.c04c3c2f5ab25p-21, 0x1.1ad9a725f847cp-23, -0x1.7667e931ff19cp-25, 0x1.89be4dd6c3d38p-26, -0x1.18c8879795643p-26, 0x1.e56a04516ee5fp-27},
            {0x1.0a218ffe07da4p-6, 0x1.ffa7aca01b4f6p-11, 0x1.152d12f3c1501p-15, -0x1.75cfca697f7a6p-20, 0x1.28beaa6aaaa27p-22, -0x1.b702e32cb4eaap-24, 0x1.d2bcfe3b180e9p-25, -0x1.30d54dc3fe716p-25},
            {0x1.fd5055a4de61bp-5, 0x1.deeca3373cf01p-8, 0x1.cbf54bb9d5c2fp-11, 0x1.60382e66a4586p-15, -0x1.1d7e55ce6a018p-19, 0x1.db1d4953ac72ap-22, -0x1.44735b22372bdp-23, 0x1.1109a6a40088ep-24},
            {0x1.328fe878bec58p-3, 0x1.bf4c2d43f6abbp-6, 0x1.84d10913eef76p-8, 0x1.f89501a282308p-11, 0x1.aac4162979218p-15, -0x1.570e7654f3c85p-19, 0x1.e2cdb6c68853ap-22, -0x1.b69e375df278ap-24},
            {0x1.140045f03ad9fp-2, 0x1.0e30bd64dd95dp-4, 0x1.4ff2580312c23p-6, 0x1.6fa03d21bcf24p-8, 0x1.fa87934ed9e1bp-11, 0x1.78074b529a1b9p-15, -0x1.d703be8563fb1p-20, 0x1.657f2c3df57e9p-23},
            {0x1.914d56ec82adap-2, 0x1.d9b54da1ef2f1p-4, 0x1.6e14694e05158p-5, 0x1.0a64174898a24p-6, 0x1.20a878aa967a1p-8, 0x1.5202e43974575p-11, 0x1.41aeab0d4ec57p-16, -0x1.5d596b8c991a3p-22},
            {0x1.e93d65bb92766p-2, 0x1.3ed3f8c8223c6p-3, 0x1.13c8e85f8064ep-4, 0x1.ce33bb8234dcap-6, 0x1.3272b1dc9299bp-7, 0x1.00a997396962ap-9, 0x1.717c07953b2e3p-13, 0x1.9591988c57b44p-20},
            {0x1.0000000000000p-1, 0x1.5555555555555p-3, 0x1.2eecbcfc03354p-4, 0x1.05fe20e1e29b7p-5, 0x1.6aee3529557efp-7, 0x1.4675378176fa1p-9, 0x1.12db5d6f94f19p-12, 0x1.76227da9dfe17p-18},
        }},
    .single_end_low =
        {0x0.0p+0, 0x0.0p+0, 0x1.aaaaaaaaaaaabp-57, 0x1.c7e3c8af22fdap-59, 0x1.12072f1bac0efp-58, -0x1.e10eba4328c48p-60, 0x1.25e22cfbcddbcp-63, -0x1.76cdeeb756efbp-69},
    .double_end_low =
        {0x0.0p+0, 0x1.5555555555555p-57, -0x1.5555555555555p-59, 0x1.acec5bd392cb9p-63, -0x1.fc3d368c907e4p-61, -0x1.5410666f373fap-63, 0x1.6ae567316fe0fp-68, 0x1.a70bfbf794bc7p-74},
};

}  // namespace tavex::integrate::ias15

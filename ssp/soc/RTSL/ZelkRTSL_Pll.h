/*
 * Clock tree runtime layer: the clock-domain record that caches the
 * reference and output frequency of each PLL, initialisation from the main
 * reference, output read-back, programming a PLL to a frequency, and the
 * capped setters of the core, image-processor (IDSP) and Cortex clocks.
 * All frequencies are in Hz.
 */
#ifndef ZELK_RTSL_PLL_H
#define ZELK_RTSL_PLL_H

#include <stdint.h>

#include "ZelkCSL_Pll.h"

/* External clock frequencies (40 bytes). */
typedef struct {
    uint32_t VoutLcdFreq;
    uint32_t VoutTvFreq;
    uint32_t AudioFreq;
    uint32_t Audio1ChFreq;
    uint32_t SpClkSelection;
    uint32_t VaSrcClkFreq[5];
} ZELK_PLL_EXT_CLK_CONFIG_s;

typedef struct {
    uint32_t ClkRefFreq;                    /* main reference, 24 MHz at start */
    uint32_t PllRefFreq[ZELK_NUM_PLL];      /* reference of each PLL */
    uint32_t PllOutClkFreq[ZELK_NUM_PLL];   /* cached output of each PLL */
    ZELK_PLL_EXT_CLK_CONFIG_s ExtClkConfig;
    float fPllVcoFreq[ZELK_NUM_PLL];        /* VCO frequency as last read back */
} ZELK_CLK_DOMAIN_CTRL_s;

extern ZELK_CLK_DOMAIN_CTRL_s ZelkClkDomainCtrl;

/* Coefficients of one PLL setting. */
typedef struct {
    double Ratio; /* (IntProg + 1) / (Sout + 1) */
    struct {
        uint16_t IntProg : 7;  /* [6:0] */
        uint16_t Sdiv : 4;     /* [10:7] */
        uint16_t Sout : 4;     /* [14:11] */
        uint16_t Reserved : 1; /* [15] */
    } Bits;
} PLL_COEFF_s;

#define ZELK_PLL_MAX_CORE_CLK 396000000u
#define ZELK_PLL_MAX_IDSP_CLK 504000000u
#define ZELK_PLL_MAX_CORTEX_CLK 800000000u

/* Sets the fractional / integer mode of every PLL, copies pExtClkConfig (when
 * not null) and sets the reference (ZelkRTSL_PllSetClkRef). */
int32_t ZelkRTSL_PllInit(uint32_t RefFreq, const ZELK_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);

/* Takes a new main reference for every PLL (when it differs) and refreshes
 * every cached output. */
int32_t ZelkRTSL_PllSetClkRef(uint32_t RefFreq);

/* Output frequency of a PLL as its registers give it; stores its VCO frequency. */
uint32_t PLL_GetPllFreq(ZELK_PLL_IDX_e PllIdx);

/* Getters: each reads back its PLL, caches the result in PllOutClkFreq and
 * returns it. */
uint32_t PLL_GetVoutTvClkFreq(void);
uint32_t PLL_GetVoutLcdClkFreq(void);
uint32_t PLL_GetSdClkFreq(void);
uint32_t PLL_GetHdmiClkFreq(void);
uint32_t PLL_GetAudioClkFreq(void);
uint32_t PLL_GetSensorClkFreq(void);
uint32_t PLL_GetIdspClkFreq(void);
uint32_t PLL_GetDdrioClkFreq(void);
uint32_t PLL_GetCoreClkFreq(void);
uint32_t PLL_GetCortexClkFreq(void);  /* also sets the RTC / PWC delay counts */
uint32_t PLL_GetEnetClkFreq(void);

#define ZELK_PLL_NUM_GETTERS 11
typedef uint32_t (*ZELK_PLL_GET_FREQ_f)(void);
extern const ZELK_PLL_GET_FREQ_f PLL_GetPllOutClkFreqTable[ZELK_PLL_NUM_GETTERS];

/* Programs a PLL for Freq (0 powers it down). Returns 0, or -1 when no
 * coefficients are found (nothing is written then). The cached output is
 * not updated; call the PLL's getter afterwards. */
int32_t ZelkRTSL_PllSetFreq(ZELK_PLL_IDX_e PllIdx, uint32_t Freq);

/* The core PLL runs at twice the core clock; core clock capped at 396 MHz. */
int32_t ZelkRTSL_PllSetCoreClk(uint32_t Freq);
/* Capped at 504 MHz. */
int32_t ZelkRTSL_PllSetIdspClk(uint32_t Freq);
/* Capped at 800 MHz. */
int32_t ZelkRTSL_PllSetCortexClk(uint32_t Freq);

/* Coefficients for the VCO output Freq from the divided reference RefFreq.
 * Return 0; -1 when RefFreq or Freq is 0. */
int32_t ZelkRTSL_CalculatePllCoeff(uint32_t RefFreq, uint32_t Freq, PLL_COEFF_s *pCoeff);
int32_t ZelkRTSL_CalculateHdmiPllCoeff(uint32_t RefFreq, uint32_t Freq, PLL_COEFF_s *pCoeff);

#endif

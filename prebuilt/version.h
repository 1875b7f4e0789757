/* KELO-II firmware release */
#ifndef KELO2_VERSION_H
#define KELO2_VERSION_H

#define KELO2_FW_VERSION "2.1"
#define KELO2_PL_VERSION "7"

#endif

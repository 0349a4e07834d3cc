-- The country's prefix database (Prefissi.mdb in the program folder, and one
-- per country beneath International/). Its Opzioni, Destinazioni,
-- Calendario and PrefissiInterconnessione rows are what a country switch
-- copies into the product database (same layouts); NearbyAreas and
-- Regionali give the adjacent areas and the regions of the home country's
-- areas; Destinazioninuove holds destinations that every upgraded database
-- receives.
--
-- Written in Jet's vocabulary; every table has a COUNTER key lPKId. Text
-- sizes as in the product database.

CREATE TABLE Opzioni (
  lPKId COUNTER,
  sSection TEXT(50) NOT NULL,
  sEntry TEXT(50) NOT NULL,
  sValue TEXT(255),
  sDefault TEXT(255)
);

CREATE TABLE Destinazioni (
  lPKId COUNTER,
  sNazione TEXT(20),
  sArea TEXT(20),
  sDescrizioneNaz TEXT(100),
  sDescrizioneArea TEXT(100),
  sTipo TEXT(50),
  rLat SINGLE,
  rLong SINGLE
);
CREATE UNIQUE INDEX ux_Destinazioni_Nazione_Area ON Destinazioni (sNazione, sArea);

CREATE TABLE Destinazioninuove (
  lPKId COUNTER,
  sNazione TEXT(20),
  sArea TEXT(20),
  sDescrizioneNaz TEXT(100),
  sDescrizioneArea TEXT(100),
  sTipo TEXT(50),
  rLat SINGLE,
  rLong SINGLE
);

CREATE TABLE Calendario (
  lPKId COUNTER,
  dData DATETIME,
  iGiorno SHORT,
  iTipo SHORT
);

CREATE TABLE PrefissiInterconnessione (
  lPKId COUNTER,
  sPrefisso TEXT(50) NOT NULL,
  sDescrizione TEXT(255)
);

-- One row per pair of adjacent areas, read from SrcArea to DstArea; area
-- prefixes are written as in Destinazioni.sArea.
CREATE TABLE NearbyAreas (
  lPKId COUNTER,
  SrcArea TEXT(20),
  DstArea TEXT(20)
);
CREATE INDEX ix_NearbyAreas_SrcArea ON NearbyAreas (SrcArea);

-- One row per area of the home country with the name of its region.
CREATE TABLE Regionali (
  lPKId COUNTER,
  sPrefisso TEXT(20),
  sRegione TEXT(100)
);
CREATE INDEX ix_Regionali_sPrefisso ON Regionali (sPrefisso);
CREATE INDEX ix_Regionali_sRegione ON Regionali (sRegione);

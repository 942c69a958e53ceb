//! The caller's state, as revm wants to see it.

use crate::ffi;
use revm::Database;
use revm::database_interface::DBErrorMarker;
use revm::primitives::map::B256Map;
use revm::primitives::{Address, B256, Bytes, U256};
use revm::state::{AccountInfo, Bytecode};

/// A callback gave up. The caller knows why.
#[derive(Debug)]
pub struct HostFailure;

impl std::fmt::Display for HostFailure {
    fn fmt(&self, formatter: &mut std::fmt::Formatter) -> std::fmt::Result {
        formatter.write_str("the state could not be read")
    }
}

impl std::error::Error for HostFailure {}
impl DBErrorMarker for HostFailure {}

fn check(succeeded: bool) -> Result<(), HostFailure> {
    if succeeded { Ok(()) } else { Err(HostFailure) }
}

pub struct HostState {
    host: ffi::Host,
    /// Finding a contract's jump targets costs more than most calls to it.
    analysed: B256Map<Bytecode>,
}

impl HostState {
    pub fn new(host: ffi::Host) -> Self {
        Self { host, analysed: B256Map::default() }
    }
}

impl Database for HostState {
    type Error = HostFailure;

    fn basic(&mut self, address: Address) -> Result<Option<AccountInfo>, HostFailure> {
        let mut account = ffi::Account::default();
        check((self.host.account)(self.host.context, &address.into_array(), &mut account))?;

        let code_hash = B256::from(account.code_hash);
        let code = self.analysed.entry(code_hash).or_insert_with(|| {
            // SAFETY: the host keeps the code alive while the message runs.
            let bytes = Bytes::copy_from_slice(unsafe { account.code.items() });
            Bytecode::new_raw_checked(bytes.clone()).unwrap_or_else(|_| Bytecode::new_legacy(bytes))
        });
        let balance = U256::from_be_bytes(account.balance);
        Ok(Some(AccountInfo::new(balance, account.nonce, code_hash, code.clone())))
    }

    fn code_by_hash(&mut self, code_hash: B256) -> Result<Bytecode, HostFailure> {
        Ok(self.analysed[&code_hash].clone()) // `basic` has seen every hash that revm knows
    }

    fn storage(&mut self, address: Address, key: U256) -> Result<U256, HostFailure> {
        let mut value = ffi::Word::default();
        let (address, key) = (address.into_array(), key.to_be_bytes());
        check((self.host.storage)(self.host.context, &address, &key, &mut value))?;
        Ok(U256::from_be_bytes(value))
    }

    fn block_hash(&mut self, number: u64) -> Result<B256, HostFailure> {
        let mut hash = ffi::Word::default();
        check((self.host.block_hash)(self.host.context, number, &mut hash))?;
        Ok(hash.into())
    }
}

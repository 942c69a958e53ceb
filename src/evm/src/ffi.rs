//! The structs of `evm.h`, field for field.

use std::ffi::c_void;

pub type Address = [u8; 20];
pub type Word = [u8; 32];

#[repr(C)]
pub struct Slice<T> {
    data: *const T,
    size: usize,
}

impl<T> Slice<T> {
    pub fn of(items: &[T]) -> Self {
        Self { data: items.as_ptr(), size: items.len() }
    }

    /// # Safety
    /// The items must still be alive.
    pub unsafe fn items(&self) -> &[T] {
        match self.size {
            0 => &[], // an empty C++ vector may have no address at all
            size => unsafe { std::slice::from_raw_parts(self.data, size) },
        }
    }
}

impl<T> Default for Slice<T> {
    fn default() -> Self {
        Self::of(&[])
    }
}

#[repr(C)]
#[derive(Default)]
pub struct Account {
    pub balance: Word,
    pub nonce: u64,
    pub code_hash: Word,
    pub code: Slice<u8>,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct Host {
    pub context: *mut c_void,
    pub account: extern "C" fn(*mut c_void, &Address, &mut Account) -> bool,
    pub storage: extern "C" fn(*mut c_void, &Address, &Word, &mut Word) -> bool,
    pub block_hash: extern "C" fn(*mut c_void, u64, &mut Word) -> bool,
}

#[repr(C)]
pub struct Message<'a> {
    pub chain_id: u64,
    pub block_number: u64,
    pub timestamp: u64,
    pub from: Address,
    pub to: Option<&'a Address>,
    pub value: Word,
    pub data: Slice<u8>,
    pub gas_limit: u64,
    pub gas_price: Word,
}

#[repr(u8)]
#[derive(Default)]
pub enum Status {
    #[default]
    Success,
    Revert,
    OutOfGas,
    Failure,
    HostFailure,
}

#[repr(C)]
pub struct Log {
    pub address: Address,
    pub topics: Slice<revm::primitives::B256>,
    pub data: Slice<u8>,
}

#[repr(C)]
pub struct AccountChange {
    pub address: Address,
    pub account: Account,
    pub created: bool,
}

#[repr(C)]
pub struct StorageChange {
    pub address: Address,
    pub key: Word,
    pub value: Word,
}

#[repr(C)]
#[derive(Default)]
pub struct Outcome {
    pub status: Status,
    pub gas_used: u64,
    pub output: Slice<u8>,
    pub created: Address,
    pub logs: Slice<Log>,
    pub accounts: Slice<AccountChange>,
    pub storage: Slice<StorageChange>,
}
